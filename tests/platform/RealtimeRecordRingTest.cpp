// The record ring between one producer and one consumer thread.
#include "platform/RealtimeRecordRing.h"

#include <gtest/gtest.h>

#include <numeric>
#include <thread>
#include <vector>

using platform::realtime::RecordRing;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Record n: its length and its bytes follow from n, so the consumer can check each one whole.
Bytes record(std::uint32_t n) {
  Bytes bytes(1 + n % 97);
  std::iota(bytes.begin(), bytes.end(), static_cast<std::uint8_t>(n * 7));
  return bytes;
}

Bytes popped(RecordRing& ring) {
  Bytes bytes(ring.peekSize().value_or(0));
  ring.pop(bytes);
  return bytes;
}

// Each record holds its length (four bytes) beside its bytes.
TEST(RealtimeRecordRing, ARecordThatDoesNotFitChangesNothing) {
  RecordRing ring(60); // rounded up to 64
  EXPECT_TRUE(ring.push(Bytes(40, 1))); // 44 of 64
  EXPECT_FALSE(ring.push(Bytes(17, 2)));
  EXPECT_TRUE(ring.push(Bytes(16, 3))); // full
  EXPECT_FALSE(ring.push({}));
  EXPECT_EQ(popped(ring), Bytes(40, 1));
  EXPECT_EQ(popped(ring), Bytes(16, 3));
  EXPECT_FALSE(ring.peekSize());
  EXPECT_EQ(ring.pop({}), 0u);
}

// Records laid across the end of the buffer come out as they went in.
TEST(RealtimeRecordRing, RecordsAcrossTheEndOfTheBufferComeOutWhole) {
  RecordRing ring(64);
  for (std::uint32_t n = 0; n < 200; ++n) {
    ASSERT_TRUE(ring.push(record(n % 40)));
    ASSERT_EQ(popped(ring), record(n % 40)) << "record " << n;
  }
}

// A pop into less room than the record copies what fits, drops the record and says its size.
TEST(RealtimeRecordRing, APopIntoLessRoomDropsTheRecord) {
  RecordRing ring(64);
  ring.push(Bytes{1, 2, 3, 4, 5});
  ring.push(Bytes{6});
  Bytes two(2);
  EXPECT_EQ(ring.pop(two), 5u);
  EXPECT_EQ(two, (Bytes{1, 2}));
  EXPECT_EQ(popped(ring), Bytes{6});
}

// One producer and one consumer, as the real-time thread and ours: every record arrives once,
// whole and in order, through a ring small enough to be full and empty again and again. Under
// ThreadSanitizer this is what checks the ring's ordering.
TEST(RealtimeRecordRing, OneProducerAndOneConsumerAtFullSpeed) {
  constexpr std::uint32_t records = 200'000;
  RecordRing ring(256);
  std::thread producer([&] {
    for (std::uint32_t n = 0; n < records;) {
      if (ring.push(record(n))) {
        ++n;
      } else {
        std::this_thread::yield();
      }
    }
  });
  std::uint32_t received = 0;
  std::uint32_t wrong = 0;
  Bytes bytes;
  while (received < records) {
    const auto size = ring.peekSize();
    if (!size) {
      std::this_thread::yield();
      continue;
    }
    bytes.resize(*size);
    ring.pop(bytes);
    wrong += bytes == record(received) ? 0 : 1;
    ++received;
  }
  producer.join();
  EXPECT_EQ(wrong, 0u);
  EXPECT_FALSE(ring.peekSize());
}

} // namespace
