/*
 * Moves incoming MIDI out of the JACK cycle: runCycle packs the events, pushes them into the ring
 * and releases the semaphore on which receive sleeps. Those two threads share only the ring and
 * the semaphore. Stopping is final, as nothing clears the flag again.
 */
#include "platform/jack/InboundPort.h"

#include "platform/Threads.h"

#include <jack/midiport.h>

namespace platform::jack {
namespace {

// Room for at most sixteen lists of the largest size: 262144 / 16384.
constexpr std::size_t ringBytes = 1 << 18;
// The largest packed list that one cycle may carry.
constexpr std::size_t maxList = 1 << 14;

} // namespace

InboundPort::InboundPort(std::function<void(const midi::PacketListView&)> received)
    : received_(std::move(received)), ring_(ringBytes), scratch_(maxList) {}

void InboundPort::start() {
  thread_ = std::thread([this] {
    platform::threads::setCurrentThreadName("skrivo-midi-rcv");
    receive();
  });
}

void InboundPort::stop() {
  stopping_.store(true, std::memory_order_release);
  // Released after the flag is set, so the woken thread sees it and returns.
  wake_.release();
  if (thread_.joinable()) {
    thread_.join();
  }
}

void InboundPort::receive() {
  std::vector<std::uint8_t> packed(maxList);
  while (true) {
    wake_.acquire();
    if (stopping_.load(std::memory_order_acquire)) {
      return;
    }
    // One wake empties the ring, so a wake left over from a list already taken finds nothing and
    // waits again.
    while (const std::size_t size = ring_.pop(packed)) {
      received_(midi::PacketListView({packed.data(), size}));
    }
  }
}

void InboundPort::runCycle(jack_client_t* client, jack_nframes_t frames) {
  jack_port_t* port = port_.load(std::memory_order_acquire);
  if (port == nullptr) {
    return;
  }
  void* buffer = jack_port_get_buffer(port, frames);
  const jack_nframes_t count = jack_midi_get_event_count(buffer);
  if (count == 0) {
    return;
  }
  midi::PacketListWriter list(scratch_);
  const jack_nframes_t cycleStart = jack_last_frame_time(client);
  for (jack_nframes_t i = 0; i < count; ++i) {
    jack_midi_event_t event;
    if (jack_midi_event_get(&event, buffer, i) == 0) {
      // Event times count from the cycle's start: 12 in a cycle starting at frame 48000 gives
      // 48012.
      list.add(cycleStart + event.time, {event.buffer, event.size});
    }
  }
  // A full ring drops this cycle's packets; the receiver is far behind.
  if (ring_.push(list.packed())) {
    wake_.release();
  }
}

} // namespace platform::jack
