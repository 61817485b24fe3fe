#pragma once

#include "platform/Memory.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// A run of bytes, such as a child's output. It grows in place: past a megabyte the bytes
// live in a mapping of their own that is enlarged by remapping, so a gigabyte of output
// is read straight into its final place and never copied.
class KzData {
public:
  KzData() = default;
  explicit KzData(std::string_view bytes);
  KzData(const KzData& other);
  KzData(KzData&& other) noexcept;
  KzData& operator=(KzData other) noexcept;
  ~KzData();

  const std::byte* data() const { return bytes_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {reinterpret_cast<const char*>(bytes_), size_}; }

  void append(std::string_view bytes);

  // Room for at least `minimum` more bytes after the end, to be filled and then
  // taken in with commitAppend. It may be smaller than all that is reserved.
  std::span<std::byte> spareCapacity(std::size_t minimum);
  void commitAppend(std::size_t count);

  // Gives back the room beyond the end.
  void shrinkToFit();

  friend bool operator==(const KzData& a, const KzData& b) { return a.view() == b.view(); }

private:
  void reallocate(std::size_t capacity);

  // The heap's bytes, or the mapping's once it holds them.
  std::byte* bytes_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  platform::memory::Mapping mapping_;
};
