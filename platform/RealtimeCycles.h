#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

namespace platform::realtime {

// The process cycles of a real-time client, counted as each ends, and a wait on them for a
// thread of ours: until what a cycle may still be using is done with, or until the server
// stops calling (a stopped, not a dead, server). The real-time side only counts; a thread of
// ours waits, polling, so that nothing the real-time side does ever wakes anyone.
class CycleCounter {
public:
  // A running server calls every period (a few tens of ms at most, even with PipeWire's
  // larger quanta): one that has not called for this long is not answering.
  static constexpr std::chrono::milliseconds answerTimeout{400};
  static constexpr std::chrono::milliseconds poll{1};

  // The real-time thread, as its cycle ends: whoever then sees the count sees all the cycle did.
  void cycleEnded() { ended_.fetch_add(1, std::memory_order_release); }
  std::uint64_t ended() const { return ended_.load(std::memory_order_acquire); }

  enum class Waited {
    over,         // `busy` was false through two cycle ends
    stopped,      // `running` turned false first: no cycle comes any more
    serverSilent, // no cycle ended for answerTimeout
  };
  // Waits until `busy` has stayed false through two cycle ends. So the cycle that last
  // found it true, or took the last thing it stood for, has ended: the cycle under way when
  // `busy` turned false is one of the two. Any thread but the real-time one.
  Waited awaitIdle(const std::function<bool()>& busy, const std::function<bool()>& running) const;

private:
  std::atomic<std::uint64_t> ended_{0};
};

} // namespace platform::realtime
