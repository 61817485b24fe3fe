// The JACK client core's teardown against a private server, with a process cycle that this
// test holds: what the real-time side took is only done with once its cycle has ended.
#include "PrivateJackServer.h"
#include "platform/jack/ClientCore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

using platform::jack::ClientCore;

namespace {

using namespace std::chrono_literals;

// A cycle that, once asked, takes the "queue" and stays inside until released (bounded, so
// that a failing case never holds the server for long).
class HeldCycle final : public ClientCore::Events {
public:
  void runCycle(jack_client_t*, jack_nframes_t) override {
    if (!takeNext_.exchange(false)) {
      return;
    }
    queued_ = false;
    inside_ = true;
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (held_.load() && std::chrono::steady_clock::now() < until) {
    }
    inside_ = false;
  }

  void takeInTheNextCycle() { takeNext_ = true; }
  bool queued() const { return queued_.load(); }
  bool inside() const { return inside_.load(); }
  void release() { held_ = false; }

private:
  std::atomic<bool> takeNext_{false};
  std::atomic<bool> queued_{true};
  std::atomic<bool> inside_{false};
  std::atomic<bool> held_{true};
};

bool waitFor(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!condition() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  return condition();
}

// Teardown begins while the queue waits; the real-time side takes it and is still in that
// cycle: leaving now would lose what the cycle writes. Only once the cycle has ended, and one
// more, does the wait end.
TEST(JackClientCore, TeardownLeavesOnlyOnceTheCycleThatTookTheQueueHasEnded) {
  testservices::PrivateJackServer server;
  HeldCycle cycle;
  auto opened = ClientCore::open("core", cycle);
  ASSERT_EQ(opened.status, platform::midi::status::ok);
  ClientCore& core = *opened.core;

  std::atomic<bool> waited{false};
  auto teardown = std::async(std::launch::async, [&] {
    const bool answered = core.awaitIdle([&] { return cycle.queued(); });
    waited = true;
    return answered;
  });
  cycle.takeInTheNextCycle();
  ASSERT_TRUE(waitFor([&] { return cycle.inside(); }));
  std::this_thread::sleep_for(20ms); // the teardown looks, many times, meanwhile
  EXPECT_FALSE(waited) << "left within the cycle that took the queue";
  const std::uint64_t endedBefore = core.cycles();
  cycle.release();
  EXPECT_TRUE(teardown.get());
  EXPECT_GE(core.cycles(), endedBefore + 2);
  core.deactivate();
}

} // namespace
