#include "platform/Memory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <utility>

namespace {

using platform::memory::Mapping;

constexpr std::size_t mebibyte = std::size_t{1} << 20;

std::byte patternAt(std::size_t offset) { return static_cast<std::byte>(offset * 131 / 4096); }

void writePattern(Mapping& mapping, std::size_t from, std::size_t to) {
  for (std::size_t offset = from; offset < to; ++offset) {
    mapping.data()[offset] = patternAt(offset);
  }
}

std::size_t firstDifference(const Mapping& mapping, std::size_t end) {
  for (std::size_t offset = 0; offset < end; ++offset) {
    if (mapping.data()[offset] != patternAt(offset)) {
      return offset;
    }
  }
  return end;
}

// A writer well past the size at which populators join in (fresh pages counted as slow
// from the first), growing, moving and shrinking its mapping while they run: no byte it
// wrote is lost and none is changed.
TEST(PlatformMemory, BytesWrittenWhilePopulatorsRunAheadStayIntact) {
  Mapping mapping(Mapping::background / 2, std::chrono::microseconds(0));
  std::size_t end = 0;
  const std::size_t last = Mapping::background * 3;
  while (end < last) {
    if (mapping.size() - end < mebibyte) {
      mapping.resize(mapping.size() * 2);
    }
    mapping.makeWritable(end + mebibyte);
    writePattern(mapping, end, end + mebibyte);
    end += mebibyte;
    if (end == Mapping::background * 2) {
      Mapping moved(std::move(mapping));
      mapping = std::move(moved);
    }
  }
  EXPECT_EQ(firstDifference(mapping, end), end);
  mapping.resize(end - mebibyte / 2);
  EXPECT_EQ(mapping.size(), end - mebibyte / 2);
  EXPECT_EQ(firstDifference(mapping, mapping.size()), mapping.size());
}

} // namespace
