// Which of several instances playing at once the tablet follows.
#include "effect/SkrivoTC_ClockChoice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using skrivo::ClockChoice;
using skrivo::OrderClock;
using namespace std::chrono_literals;

constexpr ClockChoice::Settings clockSettings{500ms, 16};

struct SourceFrame {
  int source;
  int64_t frame;
  OrderClock::duration at;
};

// One letter a frame: f followed, o left out, O left out and worth a line.
std::string verdicts(const std::vector<SourceFrame>& arrivals) {
  ClockChoice clock(clockSettings);
  int sources[4];
  std::string result;
  for (const SourceFrame& arrival : arrivals) {
    switch (clock.arrive(&sources[arrival.source], arrival.frame, OrderClock::time_point{} + arrival.at)) {
    case ClockChoice::Verdict::follow:
      result += 'f';
      break;
    case ClockChoice::Verdict::otherClock:
      result += 'o';
      break;
    case ClockChoice::Verdict::firstOther:
      result += 'O';
      break;
    }
  }
  return result;
}

TEST(ClockChoice, FollowsOneClockAtATime) {
  struct Case {
    const char* what;
    std::vector<SourceFrame> arrivals;
    const char* verdicts;
  };
  const std::vector<Case> cases = {
      // Render threads, an instance each, take turns at the frames of one stream.
      {"render threads", {{0, 0, 0ms}, {1, 1, 1ms}, {2, 2, 2ms}, {3, 3, 3ms}, {0, 4, 40ms}, {1, 5, 41ms}}, "ffffff"},
      // A clip's effect counts its source frames beside the timeline's: the first to play is followed.
      {"a clip beside the timeline",
       {{0, 100, 0ms}, {1, 50, 1ms}, {0, 101, 40ms}, {1, 51, 41ms}, {0, 102, 80ms}, {1, 52, 81ms}},
       "fOfofo"},
      {"a seek of the clock", {{0, 100, 0ms}, {1, 50, 1ms}, {0, 2000, 40ms}, {1, 51, 41ms}}, "fOfo"},
      // The clip ends: its clock is quiet, and the timeline's takes over.
      {"the clock stops", {{0, 100, 0ms}, {1, 50, 1ms}, {1, 51, 40ms}, {1, 60, 600ms}, {0, 101, 620ms}}, "fOofO"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(verdicts(c.arrivals), c.verdicts) << c.what;
  }
}

TEST(ClockChoice, AnInstanceGoneLeavesTheClock) {
  ClockChoice clock(clockSettings);
  int first = 0;
  int second = 0;
  const OrderClock::time_point start{};
  EXPECT_EQ(clock.arrive(&first, 100, start), ClockChoice::Verdict::follow);
  EXPECT_EQ(clock.arrive(&second, 101, start + 1ms), ClockChoice::Verdict::follow);
  clock.forget(&second);
  // The address, made again for another instance, starts as a stranger.
  EXPECT_EQ(clock.arrive(&second, 900, start + 2ms), ClockChoice::Verdict::firstOther);
}

} // namespace
