// The picture copy on its own: every layout, width and row stride gives what a
// byte-by-byte copy gives, alone or in bands on the copy threads, and the
// threads are gone once the last lease is.

#include "effect/SkrivoTC_CopyPool.h"
#include "effect/SkrivoTC_RowCopy.h"

#include "ProcessThreads.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace skrivotest {
namespace {

using testservices::threadsOfProcess;
using testservices::threadsStartedSince;
using testservices::threadsStartedSinceHaveEnded;

using Offsets = std::array<int32_t, 4>;

// Rows `stride` bytes apart; every byte a function of its place and `seed`.
struct Picture {
  Picture(uint32_t w, uint32_t h, std::size_t s, uint8_t seed) : width(w), height(h), stride(s), bytes(s * h) {
    for (std::size_t at = 0; at < bytes.size(); ++at) {
      bytes[at] = static_cast<uint8_t>(at * 31 + at / 997 + seed);
    }
  }
  uint8_t* row(uint32_t y) { return bytes.data() + std::size_t{y} * stride; }

  uint32_t width, height;
  std::size_t stride;
  std::vector<uint8_t> bytes;
};

std::vector<skrivo::RowPair> rowsOf(Picture& out, Picture& in) {
  std::vector<skrivo::RowPair> rows;
  for (uint32_t y = 0; y < out.height; ++y) {
    rows.push_back({out.row(y), in.row(y)});
  }
  return rows;
}

// The rule as a byte loop: each component's byte from the input, nothing else.
void referenceCopy(Picture& out, Picture& in, const Offsets& offsets) {
  for (uint32_t y = 0; y < out.height; ++y) {
    for (std::size_t x = 0; x < out.width; ++x) {
      for (const int32_t offset : offsets) {
        out.row(y)[x * 4 + static_cast<std::size_t>(offset)] = in.row(y)[x * 4 + static_cast<std::size_t>(offset)];
      }
    }
  }
}

skrivo::PixelLayout layoutOf(const Offsets& offsets) {
  skrivo::PixelLayout layout{};
  for (const int32_t offset : offsets) {
    layout.namedBytes[static_cast<std::size_t>(offset)] = 0xFF;
  }
  return layout;
}

constexpr auto layouts = std::to_array<Offsets>({
    {0, 1, 2, 3}, {3, 2, 1, 0}, {2, 0, 3, 1}, // permutations: whole pixels
    {0, 0, 1, 2}, {3, 3, 3, 3}, {1, 2, 3, 1}, // bytes left out
});

// Above the size that goes to the pool: 1001 pixels of 4 bytes, 1600 rows.
constexpr uint32_t largeWidth = 1001, largeHeight = 1600;
// Above the size whose whole-pixel rows go out with streaming stores.
constexpr uint32_t hugeWidth = 2049, hugeHeight = 3100;

void expectSameAsReference(uint32_t width, uint32_t height, std::size_t stride, const Offsets& offsets,
                           skrivo::CopyPool& pool) {
  SCOPED_TRACE("width " + std::to_string(width) + ", height " + std::to_string(height) + ", stride " +
               std::to_string(stride) + ", offsets " + std::to_string(offsets[0]) + std::to_string(offsets[1]) +
               std::to_string(offsets[2]) + std::to_string(offsets[3]));
  Picture in(width, height, stride, 1);
  Picture out(width, height, stride, 2);
  Picture expected = out;
  referenceCopy(expected, in, offsets);
  skrivo::copyRows(rowsOf(out, in), width, layoutOf(offsets), pool);
  EXPECT_TRUE(out.bytes == expected.bytes);
}

TEST(SkrivoTCPictureCopy, EveryLayoutWidthAndStrideAsTheByteLoop) {
  const skrivo::CopyPoolLease lease;
  // Widths around the eight pixels the blend takes at once; strides with room
  // past the row, odd ones putting rows at every alignment.
  for (const Offsets& offsets : layouts) {
    for (const uint32_t width : {0u, 1u, 7u, 8u, 9u, 17u, 33u}) {
      for (const std::size_t padding : {0u, 4u, 13u}) {
        expectSameAsReference(width, 5, width * 4 + padding, offsets, lease.pool());
      }
    }
    expectSameAsReference(largeWidth, largeHeight, largeWidth * 4 + 13, offsets, lease.pool());
  }
  // Streamed rows: starting anywhere within 16 bytes, and on a 16-byte boundary.
  expectSameAsReference(hugeWidth, hugeHeight, hugeWidth * 4 + 13, {0, 1, 2, 3}, lease.pool());
  expectSameAsReference(hugeWidth, hugeHeight, hugeWidth * 4 + 12, {3, 2, 1, 0}, lease.pool());
}

TEST(SkrivoTCPictureCopy, ARowCopiedOntoItselfStaysAsItIs) {
  const skrivo::CopyPoolLease lease;
  for (const Offsets& offsets : layouts) {
    Picture picture(largeWidth, largeHeight, largeWidth * 4, 3);
    const std::vector<uint8_t> before = picture.bytes;
    skrivo::copyRows(rowsOf(picture, picture), largeWidth, layoutOf(offsets), lease.pool());
    EXPECT_TRUE(picture.bytes == before);
  }
  Picture huge(hugeWidth, hugeHeight, hugeWidth * 4, 4);
  const std::vector<uint8_t> before = huge.bytes;
  skrivo::copyRows(rowsOf(huge, huge), hugeWidth, layoutOf({0, 1, 2, 3}), lease.pool());
  EXPECT_TRUE(huge.bytes == before);
}

TEST(SkrivoTCCopyPool, ThreadsStartOnALargeCopyAndEndWithTheLastLease) {
  // ThreadSanitizer starts a thread of its own with the process's second one.
  std::thread([] {}).join();
  const std::set<pid_t> before = threadsOfProcess();
  std::optional<skrivo::CopyPoolLease> first(std::in_place), second(std::in_place);
  skrivo::CopyPool& pool = first->pool();
  Picture small(64, 64, 256, 1), smallOut(64, 64, 256, 2);
  skrivo::copyRows(rowsOf(smallOut, small), 64, layoutOf({0, 1, 2, 3}), pool);
  EXPECT_EQ(pool.runningThreads(), 0u);

  expectSameAsReference(largeWidth, largeHeight, largeWidth * 4, {0, 1, 2, 3}, pool);
  const std::size_t started = skrivo::CopyPool::plannedThreads() - 1;
  EXPECT_EQ(pool.runningThreads(), started);
  EXPECT_EQ(threadsStartedSince(before), started);
  first.reset();
  EXPECT_EQ(pool.runningThreads(), started);
  second.reset();
  EXPECT_EQ(pool.runningThreads(), 0u);
  EXPECT_TRUE(threadsStartedSinceHaveEnded(before));

  // A later lease starts them again on its first large copy.
  const skrivo::CopyPoolLease later;
  expectSameAsReference(largeWidth, largeHeight, largeWidth * 4, {3, 3, 3, 3}, later.pool());
  EXPECT_EQ(later.pool().runningThreads(), started);
}

// Host threads copying at once, each through its own lease taken and let go
// around every copy, so that the threads also stop and start again meanwhile
// (ThreadSanitizer checks this case).
TEST(SkrivoTCCopyPool, CopiesFromSeveralHostThreadsShareThePool) {
  std::thread([] {}).join(); // as above
  const std::set<pid_t> before = threadsOfProcess();
  std::vector<std::thread> hosts;
  for (std::size_t each = 0; each < 3; ++each) {
    hosts.emplace_back([each] {
      for (int copy = 0; copy < 4; ++copy) {
        const skrivo::CopyPoolLease lease;
        expectSameAsReference(largeWidth, largeHeight, largeWidth * 4 + 4 * each, layouts[(each + copy) % 6],
                              lease.pool());
      }
    });
  }
  for (std::thread& host : hosts) {
    host.join();
  }
  EXPECT_TRUE(threadsStartedSinceHaveEnded(before));
}

} // namespace
} // namespace skrivotest
