#pragma once

#include "host/monitor/MidiLink.h"

#include <jack/jack.h>
#include <jack/ringbuffer.h>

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
  jack_ringbuffer_t* received_ = nullptr; // input messages, from the process callback
  jack_ringbuffer_t* toSend_ = nullptr;   // messages to the output, to the process callback
  std::atomic<bool> serverGone_{false};
  std::atomic<uint64_t> xruns_{0}; // cycles JACK missed: MIDI in them may be lost
};

} // namespace host::monitor
