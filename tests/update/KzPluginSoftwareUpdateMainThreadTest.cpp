// The hand-over to the host's main thread, with this test program as the host: it
// exports the main-thread functions and pumps them on its initial thread.
#include "OfferedUpdate.h"

#include "acf/ACFHostMainThread.h"
#include "platform/MainThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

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

// Runs queued tasks on the calling (main) thread until `done` or a bound passes.
template <typename Done> bool pumpUntil(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::unique_lock lock(queueMutex);
  while (!done()) {
    if (!queueChanged.wait_until(lock, deadline, [&] { return !queue.empty() || done(); })) {
      return false;
    }
    if (queue.empty()) {
      continue;
    }
    const Task task = queue.front();
    queue.pop_front();
    runningTicket = task.ticket;
    lock.unlock();
    task.run(task.context);
    lock.lock();
    runningTicket = 0;
    queueChanged.notify_all();
  }
  return true;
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
        [this](const platform::Alert&, std::stop_token) {
          alertOnMainThread = platform::isMainThread();
          alertShown = true;
          return std::optional(platform::AlertAnswer::alternateButton);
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
};

TEST_F(KzPluginSoftwareUpdateMainThread, AlertRunsOnTheHostsMainThread) {
  KzPluginSoftwareUpdate::checkForUpdates();
  ASSERT_TRUE(pumpUntil([this] { return alertShown.load(); }));
  EXPECT_TRUE(alertOnMainThread);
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
