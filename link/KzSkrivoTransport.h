#pragma once

// What the tablet link hands its delegate: the transport events. Each is optional: the
// link calls one only when the delegate has it. Events run on the link's typist thread, a
// thread of its own (never the MIDI receive thread, which only queues them), one after
// another: each waits until the one before has returned.
class KzSkrivoTransport {
public:
  virtual ~KzSkrivoTransport() = default;

  virtual bool hasPlayEvent() const { return false; }
  virtual bool hasRewindEvent() const { return false; }
  virtual bool hasFastForwardEvent() const { return false; }

  virtual void skrivoPlayEvent() {}
  virtual void skrivoRewindEvent() {}
  virtual void skrivoFastForwardEvent() {}
};
