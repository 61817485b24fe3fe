#include "platform/MidiPacketList.h"

#include <cassert>
#include <cstring>
#include <stdexcept>

namespace platform::midi {
namespace {

template <typename T> T readField(std::span<const std::uint8_t> bytes) {
  T value{};
  std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

template <typename T> void writeField(std::uint8_t* to, T value) {
  std::memcpy(to, &value, sizeof value);
}

void writePacket(std::uint8_t* to, std::uint64_t timeStamp, std::span<const std::uint8_t> bytes) {
  writeField<std::uint64_t>(to, timeStamp);
  writeField<std::uint16_t>(to + sizeof(std::uint64_t), static_cast<std::uint16_t>(bytes.size()));
  if (!bytes.empty()) {
    std::memcpy(to + packed::headerSize, bytes.data(), bytes.size());
  }
}

std::size_t packetLength(std::span<const std::uint8_t> rest) {
  return readField<std::uint16_t>(rest.subspan(sizeof(std::uint64_t)));
}

} // namespace

PacketListView::Iterator::Iterator(std::span<const std::uint8_t> rest, std::uint32_t left)
    : rest_(rest), left_(left) {}

Packet PacketListView::Iterator::operator*() const {
  return {readField<std::uint64_t>(rest_),
          rest_.subspan(packed::headerSize, packetLength(rest_))};
}

PacketListView::Iterator& PacketListView::Iterator::operator++() {
  rest_ = rest_.subspan(packed::headerSize + packetLength(rest_));
  --left_;
  return *this;
}

PacketListView::Iterator PacketListView::Iterator::operator++(int) {
  Iterator before = *this;
  ++*this;
  return before;
}

bool PacketListView::isWellFormed(std::span<const std::uint8_t> packed) {
  if (packed.size() < packed::countSize) {
    return false;
  }
  auto left = readField<std::uint32_t>(packed);
  auto rest = packed.subspan(packed::countSize);
  for (; left > 0; --left) {
    if (rest.size() < packed::headerSize || rest.size() < packed::headerSize + packetLength(rest)) {
      return false;
    }
    rest = rest.subspan(packed::headerSize + packetLength(rest));
  }
  return rest.empty();
}

std::uint32_t PacketListView::size() const {
  return packed_.size() < packed::countSize ? 0 : readField<std::uint32_t>(packed_);
}

PacketListView::Iterator PacketListView::begin() const {
  if (size() == 0) {
    return end();
  }
  return {packed_.subspan(packed::countSize), size()};
}

[[gnu::hot]] PacketListWriter::PacketListWriter(std::span<std::uint8_t> buffer) : buffer_(buffer) {
  assert(buffer.size() >= packed::countSize);
  used_ = packed::countSize;
  writeField<std::uint32_t>(buffer_.data(), 0);
}

[[gnu::hot]] bool PacketListWriter::add(std::uint64_t timeStamp, std::span<const std::uint8_t> bytes) {
  const std::size_t needed = packed::headerSize + bytes.size();
  if (bytes.size() > packed::maxPacketBytes || buffer_.size() - used_ < needed) {
    return false;
  }
  writePacket(buffer_.data() + used_, timeStamp, bytes);
  used_ += needed;
  writeField<std::uint32_t>(buffer_.data(), ++count_);
  return true;
}

PacketList::PacketList() : packed_(packed::countSize, 0) {}

PacketList PacketList::fromPacked(std::span<const std::uint8_t> packed) {
  assert(PacketListView::isWellFormed(packed));
  PacketList list;
  list.packed_.assign(packed.begin(), packed.end());
  return list;
}

void PacketList::add(std::uint64_t timeStamp, std::span<const std::uint8_t> bytes) {
  if (bytes.size() > packed::maxPacketBytes) {
    throw std::length_error("a MIDI packet holds at most 65535 bytes");
  }
  const std::size_t at = packed_.size();
  packed_.resize(at + packed::headerSize + bytes.size());
  writePacket(packed_.data() + at, timeStamp, bytes);
  writeField<std::uint32_t>(packed_.data(), size() + 1);
}

} // namespace platform::midi
