#include "host/monitor/JackLink.h"

#include <jack/jack.h>
#include <jack/metadata.h>
#include <jack/midiport.h>

#include <chrono>
#include <string_view>
#include <thread>

namespace host::monitor {
namespace {

constexpr const char* moduleClient = "Unknown MIDI Client";
constexpr const char* moduleOutputPort = "Unknown Output Port";
constexpr const char* moduleInputPort = "Unknown Input Port";
constexpr std::size_t messageBytes = 3;

void quiet(const char*) {}

// The module's ports of the given short name, on every instance of its client.
std::vector<std::string> modulePorts(jack_client_t* jack, const char* portName) {
  std::vector<std::string> found;
  const char** ports = jack_get_ports(jack, nullptr, JACK_DEFAULT_MIDI_TYPE, 0);
  for (const char** port = ports; port && *port; ++port) {
    const std::string_view name(*port);
    const auto colon = name.find(':');
    if (colon != std::string_view::npos && name.substr(colon + 1) == portName &&
        name.substr(0, colon).starts_with(moduleClient)) {
      found.emplace_back(name);
    }
  }
  jack_free(ports);
  return found;
}

} // namespace

JackLink::JackLink(const std::string& clientName, bool listen) {
  jack_set_error_function(quiet);
  jack_set_info_function(quiet);
  jack_status_t status{};
  jack_ = jack_client_open(clientName.c_str(), JackNoStartServer, &status);
  if (!jack_) {
    throw std::runtime_error("no JACK server is running (status 0x" +
                             std::to_string(static_cast<unsigned>(status)) + ")");
  }
  // Listening also takes commands, so both ports are there from the start: a client
  // joining the graph mid-play can cost the cycle in which it joins.
  output_ = registerPort("out", "Skrivo monitor out", JackPortIsOutput);
  if (listen) {
    input_ = registerPort("in", "Skrivo monitor in", JackPortIsInput);
  }
  jack_set_process_callback(jack_, process, this);
  jack_on_shutdown(jack_, serverShutdown, this);
  jack_set_xrun_callback(jack_, xrun, this);
  if (!output_ || (listen && !input_) || jack_activate(jack_) != 0) {
    close();
    throw std::runtime_error("cannot set up the JACK client");
  }
}

JackLink::~JackLink() { close(); }

// Patchbays show the pretty name; the port keeps its short name for scripts.
jack_port_t* JackLink::registerPort(const char* name, const char* prettyName, unsigned long flags) {
  jack_port_t* port = jack_port_register(jack_, name, JACK_DEFAULT_MIDI_TYPE, flags, 0);
  if (port) {
    jack_set_property(jack_, jack_port_uuid(port), JACK_METADATA_PRETTY_NAME, prettyName, "text/plain");
  }
  return port;
}

void JackLink::close() {
  if (jack_) {
    jack_client_close(jack_); // the server drops the ports' properties with them
    jack_ = nullptr;
  }
}

std::string JackLink::listeningAs() const { return jack_port_name(input_ ? input_ : output_); }

std::size_t JackLink::reachModule() {
  // Already connected (the module connects every destination and new sources itself) is fine.
  if (input_) {
    for (const std::string& source : modulePorts(jack_, moduleOutputPort)) {
      jack_connect(jack_, source.c_str(), jack_port_name(input_));
    }
  }
  const std::vector<std::string> targets = modulePorts(jack_, moduleInputPort);
  for (const std::string& target : targets) {
    jack_connect(jack_, jack_port_name(output_), target.c_str());
  }
  return targets.size();
}

std::vector<MidiMessage> JackLink::receive() {
  std::vector<MidiMessage> messages;
  MidiMessage message;
  while (received_.peekSize()) {
    received_.pop(message);
    messages.push_back(message);
  }
  return messages;
}

void JackLink::send(const MidiMessage& message) {
  if (toSend_.push(message)) {
    ++queued_;
  }
}

void JackLink::drain() {
  while (emitted_ < queued_ && !serverGone_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Let the cycle that carries the messages finish before the port may go away.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

std::string JackLink::losses() const { return std::to_string(xruns_.load()) + " JACK xruns"; }

// Real time: no locks, no allocation, no output.
int JackLink::process(jack_nframes_t frames, void* self) {
  auto& link = *static_cast<JackLink*>(self);
  if (link.input_) {
    link.forwardInput(frames);
  }
  link.emitOutput(frames);
  return 0;
}

void JackLink::forwardInput(jack_nframes_t frames) {
  void* buffer = jack_port_get_buffer(input_, frames);
  const uint32_t count = jack_midi_get_event_count(buffer);
  for (uint32_t i = 0; i < count; ++i) {
    jack_midi_event_t event;
    // A message that does not fit is dropped: the callback never waits.
    if (jack_midi_event_get(&event, buffer, i) == 0 && event.size == messageBytes) {
      received_.push({event.buffer, messageBytes});
    }
  }
}

void JackLink::emitOutput(jack_nframes_t frames) {
  void* buffer = jack_port_get_buffer(output_, frames);
  jack_midi_clear_buffer(buffer);
  MidiMessage message;
  while (toSend_.peekSize()) {
    toSend_.pop(message);
    jack_midi_event_write(buffer, 0, message.data(), messageBytes);
    emitted_.fetch_add(1, std::memory_order_release);
  }
}

void JackLink::serverShutdown(void* self) { static_cast<JackLink*>(self)->serverGone_ = true; }

int JackLink::xrun(void* self) {
  static_cast<JackLink*>(self)->xruns_.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

} // namespace host::monitor
