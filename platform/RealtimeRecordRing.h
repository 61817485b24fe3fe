#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace platform::realtime {

// A lock-free ring of byte records for exactly one producer thread and one consumer
// thread. A record is pushed whole or not at all, so the consumer never sees part of one.
// Neither side allocates or locks: one side may be the real-time thread.
class RecordRing {
public:
  // `capacity` is rounded up to a power of two.
  explicit RecordRing(std::size_t capacity);

  // Producer: false, changing nothing, when the record does not fit now.
  bool push(std::span<const std::uint8_t> record);

  // Consumer: the size of the next record, if there is one.
  std::optional<std::size_t> peekSize() const;
  // Consumer: copies the next record into `to` (at least peekSize() bytes) and removes it.
  std::size_t pop(std::span<std::uint8_t> to);

private:
  using Length = std::uint32_t;
  void copyIn(std::size_t at, const std::uint8_t* from, std::size_t count);
  void copyOut(std::size_t at, std::uint8_t* to, std::size_t count) const;

  std::vector<std::uint8_t> buffer_;
  std::size_t mask_;
  // Monotonic byte counts; the difference is what is stored.
  std::atomic<std::size_t> written_{0};
  std::atomic<std::size_t> read_{0};
};

} // namespace platform::realtime
