// The hand-over to the host's main thread, with this test program as the host: it
// exports the main-thread functions and pumps them on its initial thread.
#include "FakePrograms.h"
#include "OfferedUpdate.h"

#include "acf/ACFHostMainThread.h"
#include "platform/MainThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <signal.h>
#include <thread>

namespace {

struct Task {
  uint64_t ticket;
  ACFMainThreadTask run;
  void* context;
};

std::mutex queueMutex;
std::condition_variable queueChanged;
std::deque<Task> queue;
uint64_t lastTicket = 0;
uint64_t runningTicket = 0;

// Runs queued tasks on the calling (main) thread until `done` (polled) or a bound
// passes; the longest that any one task held the thread.
template <typename Done> std::chrono::steady_clock::duration pump(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::chrono::steady_clock::duration longest{};
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    std::unique_lock lock(queueMutex);
    if (!queueChanged.wait_for(lock, std::chrono::milliseconds(20), [] { return !queue.empty(); })) {
      continue;
    }
    const Task task = queue.front();
    queue.pop_front();
    runningTicket = task.ticket;
    lock.unlock();
    const auto start = std::chrono::steady_clock::now();
    task.run(task.context);
    longest = std::max(longest, std::chrono::steady_clock::now() - start);
    lock.lock();
    runningTicket = 0;
    queueChanged.notify_all();
  }
  return longest;
}

bool waitForQueuedTask() {
  std::unique_lock lock(queueMutex);
  return queueChanged.wait_for(lock, std::chrono::seconds(20), [] { return !queue.empty(); });
}

} // namespace

extern "C" uint64_t ACFHostPostToMainThread(ACFMainThreadTask task, void* context) {
  std::lock_guard lock(queueMutex);
  queue.push_back({++lastTicket, task, context});
  queueChanged.notify_all();
  return lastTicket;
}

extern "C" int ACFHostWithdrawFromMainThread(uint64_t ticket) {
  std::unique_lock lock(queueMutex);
  for (auto task = queue.begin(); task != queue.end(); ++task) {
    if (task->ticket == ticket) {
      queue.erase(task);
      return 1;
    }
  }
  queueChanged.wait(lock, [ticket] { return runningTicket != ticket; });
  return 0;
}

namespace {

class KzPluginSoftwareUpdateMainThread : public testing::Test {
protected:
  void SetUp() override {
    services_.emplace(servicesOfferingAnUpdate(
        server,
        [this](const platform::alerts::Alert&) {
          alertOnMainThread = platform::mainthread::isMainThread();
          return std::optional<platform::alerts::PendingAnswer>([this](std::stop_token) {
            answerAwaitedOnMainThread = platform::mainthread::isMainThread();
            alertShown = true;
            return std::optional(platform::alerts::AlertAnswer::alternateButton);
          });
        },
        {}));
  }
  void TearDown() override {
    KzPluginSoftwareUpdate::stopUpdateCheck();
  }

  TestHttpServer server;
  ScopedServices services_;
  std::atomic<bool> alertShown = false;
  std::atomic<bool> alertOnMainThread = false;
  std::atomic<bool> answerAwaitedOnMainThread = true;
};

TEST_F(KzPluginSoftwareUpdateMainThread, AlertStartsOnTheHostsMainThreadAndIsAwaitedOffIt) {
  KzPluginSoftwareUpdate::checkForUpdates();
  pump([this] { return alertShown.load(); });
  ASSERT_TRUE(alertShown);
  EXPECT_TRUE(alertOnMainThread);
  EXPECT_FALSE(answerAwaitedOnMainThread);
}

// The real panel path with a panel program that never answers: the main thread only
// starts it, and a shutdown on the main thread closes it.
TEST_F(KzPluginSoftwareUpdateMainThread, AnUnansweredPanelLeavesTheMainThreadFree) {
  const FakePrograms fake({"zenity"});
  fake.neverAnswer();
  setenv("DISPLAY", ":fake", 1);
  services_.reset();
  services_.emplace(servicesOfferingAnUpdate(server, {}, {}));
  // Should the panel hold the main thread after all, a stop from elsewhere frees it.
  std::jthread rescue([](std::stop_token stop) {
    std::mutex mutex;
    std::unique_lock lock(mutex);
    if (!std::condition_variable_any().wait_for(lock, stop, std::chrono::seconds(10), [] { return false; })) {
      if (!stop.stop_requested()) {
        KzPluginSoftwareUpdate::stopUpdateCheck();
      }
    }
  });

  KzPluginSoftwareUpdate::checkForUpdates();
  const auto started = [&fake] { return fake.heldProcess() != 0; };
  auto longest = pump(started);
  ASSERT_TRUE(started());
  const auto stillFree = [end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500)] {
    return std::chrono::steady_clock::now() >= end;
  };
  longest = std::max(longest, pump(stillFree));
  EXPECT_LT(longest, std::chrono::milliseconds(500));
  const pid_t panel = fake.heldProcess();
  EXPECT_EQ(kill(panel, 0), 0) << "the panel is still up, unanswered";

  const auto start = std::chrono::steady_clock::now();
  KzPluginSoftwareUpdate::stopUpdateCheck();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_NE(kill(panel, 0), 0) << "the panel was closed and reaped";
}

TEST_F(KzPluginSoftwareUpdateMainThread, ShutdownOnTheMainThreadWithdrawsThePendingAlert) {
  KzPluginSoftwareUpdate::checkForUpdates();
  ASSERT_TRUE(waitForQueuedTask());

  const auto start = std::chrono::steady_clock::now();
  KzPluginSoftwareUpdate::stopUpdateCheck();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_FALSE(alertShown);
  std::lock_guard lock(queueMutex);
  EXPECT_TRUE(queue.empty());
}

} // namespace
