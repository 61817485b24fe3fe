#include "effect/SkrivoTC_ClockChoice.h"

#include <algorithm>
#include <cstdlib>

namespace skrivo {

ClockChoice::ClockChoice(Settings settings) : settings_(settings) {}

[[gnu::hot]] ClockChoice::Verdict ClockChoice::arrive(ClockSource source, int64_t frame, OrderClock::time_point now) {
  if (!latest_ || now - latestAt_ > settings_.quiet) {
    members_.clear();
    otherSeen_ = false;
  } else if (!isMember(source) && std::llabs(frame - *latest_) > settings_.near) {
    const bool first = !otherSeen_;
    otherSeen_ = true;
    return first ? Verdict::firstOther : Verdict::otherClock;
  }
  // A member's frame far from the latest is the clock's seek.
  if (!isMember(source)) {
    members_.push_back(source);
  }
  latest_ = frame;
  latestAt_ = now;
  return Verdict::follow;
}

void ClockChoice::forget(ClockSource source) { std::erase(members_, source); }

[[gnu::hot]] bool ClockChoice::isMember(ClockSource source) const {
  return std::find(members_.begin(), members_.end(), source) != members_.end();
}

} // namespace skrivo
