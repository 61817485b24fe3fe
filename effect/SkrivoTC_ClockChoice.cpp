#include "effect/SkrivoTC_ClockChoice.h"

#include <cstdlib>

namespace skrivo {

ClockChoice::ClockChoice(Settings settings) : settings_(settings) {}

ClockChoice::Verdict ClockChoice::arrive(ClockSource source, int64_t frame, OrderClock::time_point now) {
  if (!latest_ || now - latestAt_ > settings_.quiet) {
    members_.clear();
    otherSeen_ = false;
  } else if (!members_.contains(source) && std::llabs(frame - *latest_) > settings_.near) {
    const bool first = !otherSeen_;
    otherSeen_ = true;
    return first ? Verdict::firstOther : Verdict::otherClock;
  }
  // A member's frame far from the latest is the clock's seek.
  members_.insert(source);
  latest_ = frame;
  latestAt_ = now;
  return Verdict::follow;
}

void ClockChoice::forget(ClockSource source) { members_.erase(source); }

} // namespace skrivo
