/*
 * Passes submitted frames through one frame order under mutex_ and sends their timecodes from
 * whichever thread finds them due. A submitting thread tries the immediate path first, then queues
 * its frame and releases what it can. What is still held is left to run(), which sleeps until the
 * next due time. Sending happens under mutex_ too, so two threads cannot swap frames on the way
 * out.
 */
#include "effect/SkrivoTC_FrameSequencer.h"

#include "effect/SkrivoTC_SharedState.h"
#include "platform/SystemLog.h"

#include <string>
#include <utility>

namespace skrivo {
namespace {

std::string frameLine(const FrameSends& sends) {
  std::string line = "Skrivo Timecode: frame " + std::to_string(sends.frame) + " sends offset " + sends.offset;
  if (sends.own) {
    line += " frame " + *sends.own;
  }
  return line;
}

std::string otherClockLine(int64_t frame) {
  return "Skrivo Timecode: another instance of the effect is playing at the same time (its frame " +
         std::to_string(frame) + "); the tablet follows the one that began first, until it stops";
}

} // namespace

// thread_ is the last member declared, so the mutex, the order and the clock are built before
// run() can touch them.
FrameSequencer::FrameSequencer(FrameOrder::Settings settings, bool logFrames)
    : logFrames_(logFrames), order_(settings), thread_([this](std::stop_token stop) { run(stop); }) {}

FrameSequencer::~FrameSequencer() {
  thread_.request_stop();
  thread_.join();
  // The flush comes after the join, so run() can no longer release frames in between. It ignores
  // the pace, so frames held for a gap or by the spacing go out together here.
  std::lock_guard lock(mutex_);
  order_.flush([this](const FrameSends& sends) { post(sends); });
}

// Callers hold mutex_, which keeps a frame's offset and own timecode next to each other.
[[gnu::hot]] void FrameSequencer::post(const FrameSends& sends) const {
  sendTimecode(sends.offset);
  if (sends.own) {
    sendTimecode(*sends.own);
  }
  if (logFrames_) {
    platform::systemlog::systemLog(frameLine(sends));
  }
}

// The render thread's path to the link is marked hot, as in the module, so that a frame
// after a gap finds its code on few pages.
[[gnu::hot]] void FrameSequencer::submit(FrameSends sends) {
  std::unique_lock lock(mutex_);
  order(std::move(sends), OrderClock::now(), lock);
}

[[gnu::hot]] void FrameSequencer::submit(FrameSends sends, ClockSource source) {
  std::unique_lock lock(mutex_);
  const int64_t frame = sends.frame;
  const OrderClock::time_point now = OrderClock::now();
  switch (clock_.arrive(source, frame, now)) {
  case ClockChoice::Verdict::follow:
    order(std::move(sends), now, lock);
    return;
  case ClockChoice::Verdict::firstOther:
    // The log line needs nothing guarded, so other submitters need not wait for it.
    lock.unlock();
    platform::systemlog::systemLog(otherClockLine(frame));
    return;
  case ClockChoice::Verdict::otherClock:
    return;
  }
}

void FrameSequencer::forget(ClockSource source) {
  std::lock_guard lock(mutex_);
  clock_.forget(source);
}

// Pre: `lock` holds mutex_; releases it.
[[gnu::hot]] void FrameSequencer::order(FrameSends sends, OrderClock::time_point now, std::unique_lock<std::mutex>& lock) {
  // A play's frame in order leaves at once; nothing is left for the thread.
  if (order_.passAtOnce(sends.frame, now)) {
    post(sends);
    lock.unlock();
    return;
  }
  order_.arrive(std::move(sends), now);
  order_.release(now, [this](const FrameSends& sent) { post(sent); });
  const std::optional<OrderClock::time_point> due = order_.nextDue();
  // The thread needs waking only when it sleeps without a deadline or past this one: asleep until
  // 100 ms, it is notified for a frame due at 8 ms, but not for one due at 120 ms, which it finds
  // when it next recomputes.
  const bool sooner = due && (!wakeAt_ || *due < *wakeAt_);
  lock.unlock();
  if (sooner) {
    wake_.notify_one();
  }
}

void FrameSequencer::run(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    order_.release(OrderClock::now(), [this](const FrameSends& sends) { post(sends); });
    wakeAt_ = order_.nextDue();
    if (wakeAt_) {
      const OrderClock::time_point at = *wakeAt_;
      // The wait ends at `at`, on a stop request, or when a submitter has brought the due time
      // forward; other wakes go back to sleep.
      wake_.wait_until(lock, stop, at, [&] {
        const std::optional<OrderClock::time_point> due = order_.nextDue();
        return due && *due < at;
      });
    } else {
      wake_.wait(lock, stop, [this] { return order_.nextDue().has_value(); });
    }
  }
}

} // namespace skrivo
