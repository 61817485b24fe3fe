#include "bench/common/JackProbe.h"

#include <jack/midiport.h>

#include <stdexcept>
#include <thread>

namespace bench {

JackProbe::JackProbe(const std::string& name) : name_(name) {
  client_ = jack_client_open(name.c_str(), JackNoStartServer, nullptr);
  if (client_ == nullptr) {
    throw std::runtime_error("cannot open the probe client");
  }
  port_ = jack_port_register(client_, "input", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  jack_set_process_callback(client_, process, this);
  jack_activate(client_);
}

JackProbe::~JackProbe() {
  jack_deactivate(client_);
  jack_client_close(client_);
}

std::optional<JackProbe::Clock::time_point> JackProbe::wait(Clock::time_point deadline) const {
  while (Clock::now() < deadline) {
    if (const auto stamp = arrival_.load(); stamp != 0) {
      return Clock::time_point(Clock::duration(stamp));
    }
    std::this_thread::yield();
  }
  return std::nullopt;
}

int JackProbe::process(jack_nframes_t frames, void* self) {
  auto& probe = *static_cast<JackProbe*>(self);
  void* buffer = jack_port_get_buffer(probe.port_, frames);
  if (jack_midi_get_event_count(buffer) > 0) {
    Clock::rep none = 0;
    probe.arrival_.compare_exchange_strong(none, Clock::now().time_since_epoch().count());
  }
  return 0;
}

} // namespace bench
