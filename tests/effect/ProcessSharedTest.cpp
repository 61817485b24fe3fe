// The lease of a process-wide object: made with the first lease, destroyed by the last
// before it returns, so that no thread of the object is left; and made again after that.

#include "effect/SkrivoTC_ProcessShared.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace skrivotest {
namespace {

// A shared object with a thread of its own, as the link and the copy pool have.
class Worker {
public:
  Worker() : number_(++made), thread_([this](std::stop_token stop) { run(stop); }) {
    if (failNext.exchange(false)) {
      throw std::runtime_error("no worker");
    }
    // Two at once would mean that a lease found the last one still going.
    EXPECT_EQ(alive.fetch_add(1), 0);
    // The previous worker's thread wrote this before it was joined.
    lastEnded = number_ - 1;
  }
  ~Worker() {
    thread_.request_stop();
    thread_.join();
    alive.fetch_sub(1);
  }

  int number() const { return number_; }

  static inline std::atomic<int> made{0};
  static inline std::atomic<int> alive{0};
  static inline std::atomic<int> threadsRunning{0};
  static inline std::atomic<bool> failNext{false};
  static inline int lastEnded = 0; // written by a worker's thread, read by the next worker

private:
  void run(std::stop_token stop) {
    ++threadsRunning;
    while (!stop.stop_requested()) {
      std::this_thread::yield();
    }
    lastEnded = number_;
    --threadsRunning;
  }

  const int number_;
  std::jthread thread_;
};

class SkrivoTCProcessShared : public ::testing::Test {
protected:
  SkrivoTCProcessShared() {
    Worker::made = 0;
    Worker::lastEnded = 0;
  }

  skrivo::ProcessShared<Worker> place;
};

// Two leases share one worker; the first to go leaves it, the last one's going joins its
// thread before it returns; a later lease makes a new one.
TEST_F(SkrivoTCProcessShared, TheFirstLeaseMakesTheObjectAndTheLastDestroysIt) {
  std::optional<skrivo::SharedLease<Worker>> first(std::in_place, place), second(std::in_place, place);
  EXPECT_EQ(&first->shared(), &second->shared());
  EXPECT_EQ(Worker::made, 1);
  first.reset();
  EXPECT_EQ(Worker::alive, 1);
  EXPECT_EQ(second->shared().number(), 1);
  second.reset();
  EXPECT_EQ(Worker::alive, 0);
  EXPECT_EQ(Worker::threadsRunning, 0);

  const skrivo::SharedLease<Worker> later(place);
  EXPECT_EQ(later.shared().number(), 2);
  EXPECT_EQ(Worker::lastEnded, 1);
}

// A first lease whose object fails to be made throws and holds nothing: the next lease
// makes the object afresh, and its last lease destroys it.
TEST_F(SkrivoTCProcessShared, AFailedMakingTakesNoLease) {
  Worker::failNext = true;
  EXPECT_THROW(skrivo::SharedLease<Worker>{place}, std::runtime_error);
  EXPECT_EQ(Worker::alive, 0);
  EXPECT_EQ(Worker::threadsRunning, 0);
  {
    const skrivo::SharedLease<Worker> lease(place);
    EXPECT_EQ(lease.shared().number(), 2);
  }
  EXPECT_EQ(Worker::alive, 0);
}

// Threads take and let go of leases at once, so that workers are made and destroyed over
// and over while others are leased: never two at once, each lease's worker whole
// (ThreadSanitizer checks this case).
TEST_F(SkrivoTCProcessShared, LeasesTakenAndLetGoOnSeveralThreadsShareOneObjectAtATime) {
  std::vector<std::thread> holders;
  for (int each = 0; each < 4; ++each) {
    holders.emplace_back([this] {
      for (int round = 0; round < 300; ++round) {
        const skrivo::SharedLease<Worker> lease(place);
        EXPECT_GE(lease.shared().number(), 1);
        EXPECT_EQ(Worker::alive, 1);
      }
    });
  }
  for (std::thread& holder : holders) {
    holder.join();
  }
  EXPECT_EQ(Worker::alive, 0);
  EXPECT_EQ(Worker::threadsRunning, 0);
  EXPECT_EQ(Worker::lastEnded, Worker::made);
}

} // namespace
} // namespace skrivotest
