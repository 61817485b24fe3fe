// The wait on a real-time client's cycles that teardown uses: this test stands for the
// real-time thread, ending cycles one at a time.
#include "platform/RealtimeCycles.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using platform::realtime::CycleCounter;
using Waited = CycleCounter::Waited;

namespace {

using namespace std::chrono_literals;

// A teardown that waits on `cycles` in a thread of its own, for a queue that `busy` stands for.
class Teardown {
public:
  explicit Teardown(const CycleCounter& cycles)
      : result_(std::async(std::launch::async, [&cycles, this] {
          const Waited waited = cycles.awaitIdle(
              [this] {
                looks_.fetch_add(1);
                return busy_.load();
              },
              [this] { return running_.load(); });
          returned_ = true;
          return waited;
        })) {}

  // The real-time side takes the last of the queue; true once the teardown has looked at it
  // twice since, or has returned.
  bool queueTaken() {
    busy_ = false;
    return lookedAgain();
  }
  // True once the teardown has looked twice more, or has returned.
  bool lookedAgain() {
    const int from = looks_.load();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!returned_ && looks_.load() < from + 2 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(CycleCounter::poll);
    }
    return returned_ || looks_.load() >= from + 2;
  }
  void serverStops() { running_ = false; }
  bool returned() const { return returned_; }
  Waited result() { return result_.get(); }

private:
  std::atomic<bool> busy_{true};
  std::atomic<bool> running_{true};
  std::atomic<int> looks_{0};
  std::atomic<bool> returned_{false};
  std::future<Waited> result_;
};

// The queue is empty once the real-time side took the last of it, but the cycle that took it
// still runs: leaving then loses what that cycle wrote (PipeWire drops the output of a cycle
// its client leaves within). Only once two cycles have ended since is it over.
TEST(RealtimeCycles, TeardownWaitsForTheCycleThatTookTheLastOfTheQueue) {
  CycleCounter cycles;
  cycles.cycleEnded();
  Teardown teardown(cycles);
  ASSERT_TRUE(teardown.lookedAgain());
  ASSERT_TRUE(teardown.queueTaken());
  EXPECT_FALSE(teardown.returned()) << "left within the cycle that took the last of the queue";
  cycles.cycleEnded();
  ASSERT_TRUE(teardown.lookedAgain());
  EXPECT_FALSE(teardown.returned()) << "left on a cycle end that may have come before the queue was taken";
  cycles.cycleEnded();
  EXPECT_EQ(teardown.result(), Waited::over);
}

// A server that stops calling (stopped, not dead) is not waited for beyond the answer time.
TEST(RealtimeCycles, AServerThatStopsCallingIsNotWaitedFor) {
  CycleCounter cycles;
  const auto started = std::chrono::steady_clock::now();
  Teardown teardown(cycles);
  EXPECT_EQ(teardown.result(), Waited::serverSilent);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, CycleCounter::answerTimeout);
  EXPECT_LT(took, CycleCounter::answerTimeout * 3);
}

// Once the client no longer runs (deactivated, or its server gone) no cycle will come.
TEST(RealtimeCycles, NoCycleIsWaitedForOnceTheClientNoLongerRuns) {
  CycleCounter cycles;
  Teardown teardown(cycles);
  ASSERT_TRUE(teardown.lookedAgain());
  teardown.serverStops();
  EXPECT_EQ(teardown.result(), Waited::stopped);
  EXPECT_EQ(cycles.ended(), 0u);
}

} // namespace
