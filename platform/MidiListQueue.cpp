#include "platform/MidiListQueue.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace platform::midi {
namespace {

// A sender that keeps losing the race for a place (the consumer holds the oldest slot while
// it copies) lets its own list give way instead of spinning on.
constexpr int pushAttempts = 8;

} // namespace

PacketListQueue::PacketListQueue(std::size_t slots)
    : mask_(std::bit_ceil(std::max<std::size_t>(slots, 2)) - 1), slots_(new Slot[mask_ + 1]) {
  for (std::size_t i = 0; i <= mask_; ++i) {
    slots_[i].sequence.store(i, std::memory_order_relaxed);
  }
}

[[gnu::hot]] bool PacketListQueue::tryPush(std::span<const std::uint8_t> packed) {
  std::size_t position = tail_.load(std::memory_order_relaxed);
  while (true) {
    Slot& slot = slots_[position & mask_];
    const std::size_t sequence = slot.sequence.load(std::memory_order_acquire);
    const auto turn = static_cast<std::ptrdiff_t>(sequence - position);
    if (turn == 0) {
      if (tail_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
        slot.size = static_cast<std::uint32_t>(packed.size());
        std::memcpy(slot.bytes, packed.data(), packed.size());
        slot.sequence.store(position + 1, std::memory_order_release);
        return true;
      }
    } else if (turn < 0) {
      return false; // full
    } else {
      position = tail_.load(std::memory_order_relaxed);
    }
  }
}

std::size_t PacketListQueue::tryPop(std::uint8_t* to) {
  std::size_t position = head_.load(std::memory_order_relaxed);
  while (true) {
    Slot& slot = slots_[position & mask_];
    const std::size_t sequence = slot.sequence.load(std::memory_order_acquire);
    const auto turn = static_cast<std::ptrdiff_t>(sequence - (position + 1));
    if (turn == 0) {
      if (head_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
        const std::size_t size = slot.size;
        if (to != nullptr) {
          std::memcpy(to, slot.bytes, size);
        }
        slot.sequence.store(position + mask_ + 1, std::memory_order_release);
        return size;
      }
    } else if (turn < 0) {
      return 0; // empty, or the next list is still being written
    } else {
      position = head_.load(std::memory_order_relaxed);
    }
  }
}

[[gnu::hot]] bool PacketListQueue::push(std::span<const std::uint8_t> packed) {
  if (packed.empty() || packed.size() > slotBytes) {
    return false;
  }
  for (int attempt = 0; attempt < pushAttempts; ++attempt) {
    if (tryPush(packed)) {
      return true;
    }
    if (tryPop(nullptr) != 0) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
    }
  }
  dropped_.fetch_add(1, std::memory_order_relaxed);
  return true;
}

std::size_t PacketListQueue::pop(std::span<std::uint8_t> to) {
  return tryPop(to.data());
}

bool PacketListQueue::empty() const {
  return head_.load(std::memory_order_acquire) == tail_.load(std::memory_order_acquire);
}

} // namespace platform::midi
