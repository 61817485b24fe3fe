#pragma once
// The link client's output port: packet lists that any number of sending threads queue,
// written by JACK's real-time thread, each list whole within one cycle and in order. Sending
// wakes nothing: the real-time thread looks at the queue every cycle anyway.

#include "platform/MidiListQueue.h"
#include "platform/MidiPacketList.h"

#include <jack/jack.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace platform::jack {

class OutboundPort {
public:
  explicit OutboundPort(std::size_t lists) : queue_(lists) {}

  // Set by our threads as the port is registered and unregistered.
  std::atomic<jack_port_t*>& port() { return port_; }

  // Any thread but the real-time one: false when the list cannot be queued at all.
  bool push(midi::PacketListView packets) { return queue_.push(packets.packed()); }
  std::uint64_t dropped() const { return queue_.dropped(); }
  // True while a list waits: in the queue, or taken and waiting for room in the next cycle.
  bool busy() const { return !queue_.empty() || holding_.load(std::memory_order_acquire); }

  // Real time: clears the port's buffer and writes what fits, oldest first.
  void runCycle(jack_nframes_t frames);

private:
  bool fits(void* buffer) const;

  midi::PacketListQueue queue_;
  std::atomic<jack_port_t*> port_{nullptr};
  std::atomic<bool> holding_{false};
  // Real-time thread only: a list taken from the queue, until it is written.
  std::uint8_t scratch_[midi::PacketListQueue::slotBytes];
  std::size_t pending_ = 0;
};

} // namespace platform::jack
