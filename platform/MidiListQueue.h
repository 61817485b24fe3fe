#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace platform::midi {

// A bounded queue of packed packet lists between any number of sending threads and one
// consumer, the real-time thread. Neither side allocates, locks or waits. A sender that
// finds the queue full takes the oldest waiting list out itself (it gives way, counted), so
// a stalled consumer costs the newest lists nothing. Lists come out in the order in which
// their senders claimed their places.
class PacketListQueue {
public:
  // The largest packed list one slot holds: eleven digit messages need 147 bytes.
  static constexpr std::size_t slotBytes = 256;

  // `slots` is rounded up to a power of two (at least 2).
  explicit PacketListQueue(std::size_t slots);

  // Senders: false, queuing nothing, when the list is empty or longer than a slot.
  bool push(std::span<const std::uint8_t> packed);
  // Consumer: copies the oldest list into `to` (slotBytes at least) and returns its size;
  // 0 when none is ready.
  std::size_t pop(std::span<std::uint8_t> to);

  // Lists that gave way to newer ones since the queue was made.
  std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }
  // True when every list pushed so far has been popped or has given way.
  bool empty() const;

private:
  struct Slot {
    std::atomic<std::size_t> sequence{0};
    std::uint32_t size = 0;
    std::uint8_t bytes[slotBytes];
  };

  bool tryPush(std::span<const std::uint8_t> packed);
  std::size_t tryPop(std::uint8_t* to);

  std::size_t mask_;
  std::unique_ptr<Slot[]> slots_;
  // Positions only grow; a slot's sequence says whose turn it is (after Vyukov's bounded queue).
  alignas(64) std::atomic<std::size_t> tail_{0};
  alignas(64) std::atomic<std::size_t> head_{0};
  std::atomic<std::uint64_t> dropped_{0};
};

} // namespace platform::midi
