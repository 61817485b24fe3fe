#pragma once

// Which of a process's playing instances the tablet follows. Several instances
// may play one stream of frames (a host's render threads each have one, as
// MLT's do, and their frames interleave), or different ones (an effect on a
// clip, counting the clip's source frames, beside one on the timeline). The
// tablet follows one clock: the instance that began first, with every
// instance whose frames come near its frames, which is the same stream. The
// frames of any other are left out until the clock has been quiet for
// `quiet`; then the next instance to send a frame begins a clock of its own.
// No threads; the caller passes the time. Not thread-safe.

#include "effect/SkrivoTC_FrameOrder.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace skrivo {

// An instance as the clock knows it: its address, any pointer unique while it lives.
using ClockSource = const void*;

class ClockChoice {
public:
  struct Settings {
    OrderClock::duration quiet;
    int64_t near; // frames from the clock's latest one that still belong to it
  };

  explicit ClockChoice(Settings settings);

  enum class Verdict {
    follow,      // the clock's frame
    otherClock,  // another instance plays at the same time: left out
    firstOther,  // the same, the first time in this clock: worth a line
  };
  Verdict arrive(ClockSource source, int64_t frame, OrderClock::time_point now);

  // The instance is gone; its address may be used again by another.
  void forget(ClockSource source);

private:
  bool isMember(ClockSource source) const;

  Settings settings_;
  std::vector<ClockSource> members_; // a few: a host's render threads
  std::optional<int64_t> latest_;
  OrderClock::time_point latestAt_{};
  bool otherSeen_ = false;
};

} // namespace skrivo
