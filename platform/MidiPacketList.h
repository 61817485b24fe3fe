#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <vector>

namespace platform::midi {

// One packet: a time stamp (0 = deliver at once) and the bytes of one or more messages.
struct Packet {
  std::uint64_t timeStamp = 0;
  std::span<const std::uint8_t> bytes;
};

// The packed form of a packet list: a 32-bit packet count, then for each packet a 64-bit
// time stamp, a 16-bit length and the bytes. A packet follows the bytes of the one before,
// which is how stepping to the next packet works. Fields are unaligned, read with memcpy.
namespace packed {
inline constexpr std::size_t countSize = sizeof(std::uint32_t);
inline constexpr std::size_t headerSize = sizeof(std::uint64_t) + sizeof(std::uint16_t);
inline constexpr std::size_t maxPacketBytes = 65535;
} // namespace packed

// Reads a packed packet list without owning it; nothing here allocates, so the
// real-time side can walk one.
class PacketListView {
public:
  class Iterator {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Packet;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Packet;

    Iterator() = default;
    Iterator(std::span<const std::uint8_t> rest, std::uint32_t left);
    Packet operator*() const;
    Iterator& operator++(); // steps past this packet's bytes to the next packet
    Iterator operator++(int);
    bool operator==(const Iterator& other) const { return left_ == other.left_; }

  private:
    std::span<const std::uint8_t> rest_;
    std::uint32_t left_ = 0;
  };

  PacketListView() = default;
  // `packed` must hold a whole packet list (isWellFormed).
  explicit PacketListView(std::span<const std::uint8_t> packed) : packed_(packed) {}

  static bool isWellFormed(std::span<const std::uint8_t> packed);
  std::uint32_t size() const;
  Iterator begin() const;
  Iterator end() const { return {}; }
  std::span<const std::uint8_t> packed() const { return packed_; }

private:
  std::span<const std::uint8_t> packed_;
};

// Builds a packed packet list in a buffer it does not own; no allocation.
class PacketListWriter {
public:
  explicit PacketListWriter(std::span<std::uint8_t> buffer);
  // False, leaving the list unchanged, when the packet does not fit.
  bool add(std::uint64_t timeStamp, std::span<const std::uint8_t> bytes);
  std::uint32_t count() const { return count_; }
  std::span<const std::uint8_t> packed() const { return buffer_.first(used_); }

private:
  std::span<std::uint8_t> buffer_;
  std::size_t used_ = 0;
  std::uint32_t count_ = 0;
};

// A packet list that owns its bytes: the packets of one receive or of one send.
class PacketList {
public:
  PacketList();
  // Copies a packed list (one that isWellFormed).
  static PacketList fromPacked(std::span<const std::uint8_t> packed);

  // Appends a packet (at most packed::maxPacketBytes bytes).
  void add(std::uint64_t timeStamp, std::span<const std::uint8_t> bytes);
  std::uint32_t size() const { return view().size(); }
  bool empty() const { return size() == 0; }
  PacketListView::Iterator begin() const { return view().begin(); }
  PacketListView::Iterator end() const { return view().end(); }
  PacketListView view() const { return PacketListView(packed_); }
  std::span<const std::uint8_t> packed() const { return packed_; }

private:
  std::vector<std::uint8_t> packed_;
};

} // namespace platform::midi
