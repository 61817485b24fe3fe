#include "platform/jack/Channel.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <optional>
#include <thread>
#include <utility>

namespace platform::jack {

MidiChannel::MidiChannel(ChannelPorts ports, std::function<void()> arrived)
    : ports_(std::move(ports)), arrived_(std::move(arrived)), toJack_(ports_.ringBytes), fromJack_(ports_.ringBytes) {}

bool MidiChannel::send(std::span<const std::uint8_t> message) {
  return attached() && toJack_.push(message);
}

bool MidiChannel::receive(std::vector<std::uint8_t>& message) {
  const std::optional<std::size_t> size = fromJack_.peekSize();
  if (!size) {
    return false;
  }
  message.resize(*size);
  fromJack_.pop(message);
  return true;
}

void MidiChannel::runCycle(std::uint32_t frames) {
  readInput(frames);
  writeOutput(frames);
}

void MidiChannel::readInput(std::uint32_t frames) {
  jack_port_t* port = input_.load(std::memory_order_acquire);
  if (port == nullptr) {
    return;
  }
  void* buffer = jack_port_get_buffer(port, frames);
  const std::uint32_t count = jack_midi_get_event_count(buffer);
  for (std::uint32_t i = 0; i < count; ++i) {
    jack_midi_event_t event;
    if (jack_midi_event_get(&event, buffer, i) != 0) {
      continue;
    }
    if (fromJack_.push({event.buffer, event.size})) {
      arrivedThisCycle_ = true;
    } else {
      lost_.fetch_add(1, std::memory_order_relaxed);
    }
  }
}

// One wake for the whole cycle, however many messages it brought.
void MidiChannel::tellArrival() {
  if (!std::exchange(arrivedThisCycle_, false) || !arrived_) {
    return;
  }
  // Sequentially consistent, paired with silence(): either this sees the channel silenced,
  // or silence() sees this call under way and waits for it.
  arriving_.store(true);
  if (!silenced_.load()) {
    arrived_();
  }
  arriving_.store(false);
}

void MidiChannel::silence() {
  silenced_.store(true);
  while (arriving_.load()) {
    std::this_thread::yield();
  }
}

void MidiChannel::writeOutput(std::uint32_t frames) {
  jack_port_t* port = output_.load(std::memory_order_acquire);
  if (port == nullptr) {
    return;
  }
  void* buffer = jack_port_get_buffer(port, frames);
  jack_midi_clear_buffer(buffer);
  std::uint64_t taken = 0;
  while (const std::optional<std::size_t> size = toJack_.peekSize()) {
    jack_midi_data_t* slot = jack_midi_event_reserve(buffer, 0, *size);
    if (slot == nullptr && jack_midi_get_event_count(buffer) == 0) {
      toJack_.pop({}); // too long for even an empty buffer: it never holds up the rest
      lost_.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    if (slot == nullptr) {
      break; // the port's buffer is full: the rest goes next cycle, still in order
    }
    toJack_.pop({slot, *size});
    ++taken;
  }
  if (taken != 0) {
    taken_.fetch_add(taken, std::memory_order_release);
  }
}

void MidiChannel::discardQueued() {
  while (toJack_.peekSize()) {
    toJack_.pop({});
  }
}

} // namespace platform::jack
