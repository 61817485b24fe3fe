#include "platform/MainThread.h"
#include "host/MainThreadQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace std::chrono_literals;

void countOnMainThread(void* context) {
  if (platform::mainthread::isMainThread()) {
    ++*static_cast<std::atomic<int>*>(context);
  }
}

TEST(ReferenceHostMainThread, RunsPostedTasksOnThePumpingThreadAndWithdrawsQueuedOnes) {
  host::MainThreadQueue queue;
  std::atomic<int> ran{0};
  const uint64_t first = queue.post(countOnMainThread, &ran);
  const uint64_t second = queue.post(countOnMainThread, &ran);
  EXPECT_NE(first, 0u);
  EXPECT_NE(first, second);
  EXPECT_EQ(queue.post(nullptr, nullptr), 0u);
  EXPECT_EQ(queue.withdraw(second), 1);
  EXPECT_EQ(queue.runPending(), 1u);
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(queue.withdraw(first), 0);
  EXPECT_EQ(queue.withdraw(second), 0);
}

TEST(ReferenceHostMainThread, ModulesReachTheQueueThroughTheExportedFunctions) {
  std::atomic<bool> onMainThread{false};
  {
    host::MainThreadQueue queue;
    host::MainThreadService service(queue);
    std::stop_source done;
    std::jthread worker([&] {
      platform::mainthread::runOnMainThreadAndWait([&] { onMainThread = platform::mainthread::isMainThread(); });
      done.request_stop();
    });
    queue.pumpUntil(done.get_token());
  }
  EXPECT_TRUE(onMainThread);

  // Without a service the module runs the work itself.
  std::jthread worker([&] {
    platform::mainthread::runOnMainThreadAndWait([&] { onMainThread = platform::mainthread::isMainThread(); });
  });
  worker.join();
  EXPECT_FALSE(onMainThread);
}

TEST(ReferenceHostMainThread, AStoppedWaiterWithdrawsItsTask) {
  host::MainThreadQueue queue;
  host::MainThreadService service(queue);
  std::atomic<bool> ran{false};
  std::atomic<bool> waited{true};
  {
    std::jthread worker([&](std::stop_token stop) {
      waited = platform::mainthread::runOnMainThreadAndWait([&] { ran = true; }, stop);
    });
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_FALSE(waited);
  EXPECT_EQ(queue.runPending(), 0u);
  EXPECT_FALSE(ran);
}

} // namespace
