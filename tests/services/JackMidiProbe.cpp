#include "JackMidiProbe.h"

#include <jack/midiport.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace testservices {
namespace {

constexpr auto pollInterval = std::chrono::milliseconds(1);

void silent(const char*) {}

} // namespace

JackMidiProbe::JackMidiProbe(const std::string& name) {
  jack_set_error_function(silent);
  jack_set_info_function(silent);
  client_ = jack_client_open(name.c_str(), JackNoStartServer, nullptr);
  if (client_ == nullptr) {
    throw std::runtime_error("cannot open the JACK client " + name);
  }
  out_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  in_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  if (out_ == nullptr || in_ == nullptr || jack_set_process_callback(client_, process, this) != 0 ||
      jack_set_xrun_callback(client_, xrun, this) != 0 || jack_activate(client_) != 0) {
    jack_client_close(client_);
    throw std::runtime_error("cannot set up the JACK client " + name);
  }
}

int JackMidiProbe::xrun(void* self) {
  static_cast<JackMidiProbe*>(self)->missedCycles_.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

JackMidiProbe::~JackMidiProbe() {
  jack_deactivate(client_);
  jack_client_close(client_);
}

std::string JackMidiProbe::outPort() const { return jack_port_name(out_); }
std::string JackMidiProbe::inPort() const { return jack_port_name(in_); }

void JackMidiProbe::send(const std::vector<std::uint8_t>& message) {
  Record record{};
  record.size = static_cast<std::uint16_t>(std::min(message.size(), maxMessage));
  std::memcpy(record.bytes, message.data(), record.size);
  const std::lock_guard lock(sendLock_);
  if (!toSend_->push(record)) {
    throw std::runtime_error("the probe's send queue is full");
  }
}

int JackMidiProbe::process(jack_nframes_t frames, void* self) {
  auto& probe = *static_cast<JackMidiProbe*>(self);
  const auto now = Clock::now().time_since_epoch().count();
  const auto cycleStart = now - std::chrono::duration_cast<Clock::duration>(probe.sinceCycleStart()).count();
  probe.sendQueued(frames, now, cycleStart);
  probe.takeArrived(frames, now, cycleStart);
  return 0;
}

// JACK's own clock, read against itself: nothing assumes it is the steady clock.
std::chrono::microseconds JackMidiProbe::sinceCycleStart() const {
  jack_nframes_t frames = 0;
  jack_time_t start = 0;
  jack_time_t next = 0;
  float periodUs = 0;
  if (jack_get_cycle_times(client_, &frames, &start, &next, &periodUs) != 0) {
    return {};
  }
  return std::chrono::microseconds(jack_get_time() - start);
}

void JackMidiProbe::sendQueued(jack_nframes_t frames, Clock::rep now, Clock::rep cycleStart) {
  void* buffer = jack_port_get_buffer(out_, frames);
  jack_midi_clear_buffer(buffer);
  Record record{};
  while (jack_midi_max_event_size(buffer) >= maxMessage && toSend_->pop(record)) {
    jack_midi_event_write(buffer, 0, record.bytes, record.size);
    record.at = now;
    record.cycleStart = cycleStart;
    sentLog_->push(record);
  }
}

void JackMidiProbe::takeArrived(jack_nframes_t frames, Clock::rep now, Clock::rep cycleStart) {
  void* buffer = jack_port_get_buffer(in_, frames);
  const auto count = jack_midi_get_event_count(buffer);
  for (std::uint32_t index = 0; index < count; ++index) {
    jack_midi_event_t event;
    if (jack_midi_event_get(&event, buffer, index) != 0) {
      continue;
    }
    Record record{};
    record.at = now;
    record.cycleStart = cycleStart;
    record.size = static_cast<std::uint16_t>(std::min(event.size, maxMessage));
    std::memcpy(record.bytes, event.buffer, record.size);
    arrivedLog_->push(record);
  }
}

void JackMidiProbe::drain(Queue& queue, std::vector<Event>& into) {
  Record record{};
  while (queue.pop(record)) {
    into.push_back({Clock::time_point(Clock::duration(record.at)), Clock::time_point(Clock::duration(record.cycleStart)),
                    std::vector<std::uint8_t>(record.bytes, record.bytes + record.size)});
  }
}

std::vector<JackMidiProbe::Event> JackMidiProbe::sent() {
  const std::lock_guard lock(logLock_);
  drain(*sentLog_, sent_);
  return sent_;
}

std::vector<JackMidiProbe::Event> JackMidiProbe::received() {
  const std::lock_guard lock(logLock_);
  drain(*arrivedLog_, received_);
  return received_;
}

std::vector<JackMidiProbe::Event> JackMidiProbe::waitForReceived(std::size_t count,
                                                                 std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  auto events = received();
  while (events.size() < count && Clock::now() < deadline) {
    std::this_thread::sleep_for(pollInterval);
    events = received();
  }
  return events;
}

bool JackMidiProbe::waitForPort(const std::string& port, std::chrono::milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  while (jack_port_by_name(client_, port.c_str()) == nullptr) {
    if (Clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool JackMidiProbe::connect(const std::string& source, const std::string& destination,
                            std::chrono::milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    const int result = jack_connect(client_, source.c_str(), destination.c_str());
    if (result == 0 || result == EEXIST) {
      return true;
    }
    if (Clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

} // namespace testservices
