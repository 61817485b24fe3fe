#pragma once

#include "host/monitor/MidiLink.h"
#include "platform/jack/RecordRing.h"

#include <jack/jack.h>

#include <atomic>
#include <stdexcept>
#include <string>

namespace host::monitor {

// The module on the local JACK graph: a client of its own (named as the
// tablet, "Skrivo" by default) with an output and, when listening, an input
// port, connected to the module's ports on every instance of its client.
class JackLink final : public MidiLink {
public:
  // Throws std::runtime_error with a message when no server runs or the client cannot be set up.
  JackLink(const std::string& clientName, bool listen);
  ~JackLink() override;
  JackLink(const JackLink&) = delete;
  JackLink& operator=(const JackLink&) = delete;

  std::string service() const override { return "the JACK server"; }
  std::string listeningAs() const override;
  std::size_t reachModule() override;
  std::vector<MidiMessage> receive() override;
  void send(const MidiMessage& message) override;
  void drain() override;
  bool gone() const override { return serverGone_; }
  std::string losses() const override;

private:
  static int process(jack_nframes_t frames, void* self);
  static void serverShutdown(void* self);
  static int xrun(void* self);
  void forwardInput(jack_nframes_t frames);
  void emitOutput(jack_nframes_t frames);
  jack_port_t* registerPort(const char* name, const char* prettyName, unsigned long flags);
  void close();

  jack_client_t* jack_ = nullptr;
  jack_port_t* input_ = nullptr;
  jack_port_t* output_ = nullptr;
  platform::midi::RecordRing received_{64 * 1024}; // input messages, from the process callback
  platform::midi::RecordRing toSend_{1024};         // messages to the output, to the process callback
  uint64_t queued_ = 0;                             // messages put in toSend_ (main thread)
  std::atomic<uint64_t> emitted_{0};                // messages the process callback took from it
  std::atomic<bool> serverGone_{false};
  std::atomic<uint64_t> xruns_{0}; // cycles JACK missed: MIDI in them may be lost
};

} // namespace host::monitor
