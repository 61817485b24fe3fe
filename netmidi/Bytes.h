#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace netmidi {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Big-endian reading that never runs past the end: a short read gives nothing
// and the reader stays failed, so a parser checks once at the end.
class Reader {
public:
  explicit Reader(ByteView bytes) : bytes_(bytes) {}

  std::optional<std::uint64_t> take(std::size_t width) {
    if (failed_ || bytes_.size() - at_ < width) {
      failed_ = true;
      return std::nullopt;
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
      value = value << 8 | bytes_[at_++];
    }
    return value;
  }
  std::uint8_t u8() { return static_cast<std::uint8_t>(take(1).value_or(0)); }
  std::uint16_t u16() { return static_cast<std::uint16_t>(take(2).value_or(0)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(take(4).value_or(0)); }
  std::uint64_t u64() { return take(8).value_or(0); }
  std::optional<std::uint8_t> peek() const {
    return failed_ || at_ >= bytes_.size() ? std::nullopt : std::optional(bytes_[at_]);
  }
  ByteView rest() const { return failed_ ? ByteView{} : bytes_.subspan(at_); }
  ByteView takeSpan(std::size_t count) {
    if (failed_ || bytes_.size() - at_ < count) {
      failed_ = true;
      return {};
    }
    const ByteView part = bytes_.subspan(at_, count);
    at_ += count;
    return part;
  }
  bool failed() const { return failed_; }
  bool atEnd() const { return at_ == bytes_.size(); }

private:
  ByteView bytes_;
  std::size_t at_ = 0;
  bool failed_ = false;
};

inline void put(Bytes& to, std::uint64_t value, std::size_t width) {
  for (std::size_t i = width; i-- > 0;) {
    to.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
}

} // namespace netmidi
