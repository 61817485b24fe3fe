#include "platform/RealtimeRecordRing.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace platform::realtime {

RecordRing::RecordRing(std::size_t capacity)
    : buffer_(std::bit_ceil(capacity)), mask_(buffer_.size() - 1) {}

void RecordRing::copyIn(std::size_t at, const std::uint8_t* from, std::size_t count) {
  const std::size_t start = at & mask_;
  const std::size_t first = std::min(count, buffer_.size() - start);
  std::memcpy(buffer_.data() + start, from, first);
  std::memcpy(buffer_.data(), from + first, count - first);
}

void RecordRing::copyOut(std::size_t at, std::uint8_t* to, std::size_t count) const {
  const std::size_t start = at & mask_;
  const std::size_t first = std::min(count, buffer_.size() - start);
  std::memcpy(to, buffer_.data() + start, first);
  std::memcpy(to + first, buffer_.data(), count - first);
}

bool RecordRing::push(std::span<const std::uint8_t> record) {
  const std::size_t written = written_.load(std::memory_order_relaxed);
  const std::size_t stored = written - read_.load(std::memory_order_acquire);
  const std::size_t needed = sizeof(Length) + record.size();
  if (needed > buffer_.size() - stored) {
    return false;
  }
  const auto length = static_cast<Length>(record.size());
  copyIn(written, reinterpret_cast<const std::uint8_t*>(&length), sizeof length);
  copyIn(written + sizeof length, record.data(), record.size());
  written_.store(written + needed, std::memory_order_release);
  return true;
}

std::optional<std::size_t> RecordRing::peekSize() const {
  const std::size_t read = read_.load(std::memory_order_relaxed);
  if (written_.load(std::memory_order_acquire) == read) {
    return std::nullopt;
  }
  Length length = 0;
  copyOut(read, reinterpret_cast<std::uint8_t*>(&length), sizeof length);
  return length;
}

std::size_t RecordRing::pop(std::span<std::uint8_t> to) {
  const auto next = peekSize();
  if (!next) {
    return 0;
  }
  const std::size_t size = *next;
  const std::size_t read = read_.load(std::memory_order_relaxed);
  copyOut(read + sizeof(Length), to.data(), std::min(size, to.size()));
  read_.store(read + sizeof(Length) + size, std::memory_order_release);
  return size;
}

} // namespace platform::realtime
