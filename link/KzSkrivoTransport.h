#pragma once

// What the tablet link hands its delegate: the transport events. Each is optional: the
// link calls one only when the delegate has it. Events run on the link's receive thread,
// one after another, and the link waits until each returns.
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
