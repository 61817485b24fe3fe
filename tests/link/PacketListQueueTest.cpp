// The outbound queue between sending threads and the real-time consumer.
#include "platform/MidiListQueue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <map>
#include <thread>
#include <vector>

using platform::midi::PacketListQueue;
using testing::ElementsAre;

namespace {

// A record of four bytes: the sender and its running number.
std::array<std::uint8_t, 4> record(std::uint8_t sender, std::uint16_t number) {
  return {sender, static_cast<std::uint8_t>(number >> 8), static_cast<std::uint8_t>(number), 0xEE};
}

std::vector<int> drain(PacketListQueue& queue) {
  std::vector<int> numbers;
  std::array<std::uint8_t, PacketListQueue::slotBytes> out{};
  while (queue.pop(out) != 0) {
    numbers.push_back(out[1] << 8 | out[2]);
  }
  return numbers;
}

TEST(PacketListQueue, WhenFullTheOldestGiveWayAndAreCounted) {
  PacketListQueue queue(4);
  for (std::uint16_t number = 0; number < 7; ++number) {
    EXPECT_TRUE(queue.push(record(0, number)));
  }
  EXPECT_EQ(queue.dropped(), 3u);
  EXPECT_FALSE(queue.empty());
  EXPECT_THAT(drain(queue), ElementsAre(3, 4, 5, 6));
  EXPECT_TRUE(queue.empty());
}

TEST(PacketListQueue, RefusesEmptyAndOverlongLists) {
  PacketListQueue queue(4);
  EXPECT_FALSE(queue.push({}));
  const std::vector<std::uint8_t> overlong(PacketListQueue::slotBytes + 1, 0);
  EXPECT_FALSE(queue.push(overlong));
  const std::vector<std::uint8_t> whole(PacketListQueue::slotBytes, 7);
  EXPECT_TRUE(queue.push(whole));
  std::array<std::uint8_t, PacketListQueue::slotBytes> out{};
  EXPECT_EQ(queue.pop(out), PacketListQueue::slotBytes);
  EXPECT_EQ(out.back(), 7);
  EXPECT_EQ(queue.pop(out), 0u);
}

// Four senders against a consumer that takes lists as a real-time thread would: every list
// comes out whole, each sender's in order, and what did not come out was counted.
TEST(PacketListQueue, SendersAndAConsumerAtOnceLoseNothingUncounted) {
  PacketListQueue queue(8);
  constexpr int senders = 4;
  constexpr std::uint16_t lists = 5000;
  std::atomic<bool> sending{true};
  std::map<int, int> lastOf;
  std::size_t taken = 0;
  bool whole = true;
  bool ordered = true;
  std::thread consumer([&] {
    std::array<std::uint8_t, PacketListQueue::slotBytes> out{};
    auto take = [&] {
      while (const std::size_t size = queue.pop(out)) {
        whole = whole && size == 4 && out[3] == 0xEE;
        const int number = out[1] << 8 | out[2];
        ordered = ordered && number > (lastOf.contains(out[0]) ? lastOf[out[0]] : -1);
        lastOf[out[0]] = number;
        ++taken;
      }
    };
    while (sending.load()) {
      take();
      std::this_thread::yield();
    }
    take();
  });
  std::vector<std::thread> threads;
  for (int sender = 0; sender < senders; ++sender) {
    threads.emplace_back([&queue, sender] {
      for (std::uint16_t number = 0; number < lists; ++number) {
        queue.push(record(static_cast<std::uint8_t>(sender), number));
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  sending = false;
  consumer.join();
  EXPECT_TRUE(whole);
  EXPECT_TRUE(ordered);
  EXPECT_EQ(taken + queue.dropped(), static_cast<std::size_t>(senders * lists));
}

} // namespace
