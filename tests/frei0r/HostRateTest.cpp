// The rate and unit of a host's times, found from the times as hosts give them.
#include "frei0r/SkrivoTC_HostRate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using skrivo::HostRateFinder;
using skrivo::TimeUnit;

enum class Rounding { none, milliseconds, nanoseconds };

struct Play {
  double rate;
  TimeUnit unit;
  Rounding rounding = Rounding::none;
};

// The host's time of `frame`, as MLT (exact), ffmpeg from Matroska (whole
// milliseconds) or GStreamer (whole nanoseconds) gives it.
double hostTime(const Play& play, double frame) {
  const double seconds = frame / play.rate;
  switch (play.rounding) {
  case Rounding::milliseconds:
    return std::round(seconds * 1000) / (play.unit == TimeUnit::seconds ? 1000 : 1);
  case Rounding::nanoseconds:
    return std::round(seconds * 1e9) / 1e9;
  case Rounding::none:
    break;
  }
  return play.unit == TimeUnit::seconds ? seconds : seconds * 1000;
}

HostRateFinder finderOf(const Play& play, const std::vector<double>& frames) {
  HostRateFinder finder;
  for (const double frame : frames) {
    finder.observe(hostTime(play, frame));
  }
  return finder;
}

std::vector<double> framesFrom(double first, int count, double step = 1) {
  std::vector<double> frames;
  for (int i = 0; i < count; ++i) {
    frames.push_back(first + i * step);
  }
  return frames;
}

std::string foundName(const HostRateFinder& finder, bool dropFrame = false) {
  const auto rate = finder.rate(dropFrame);
  return rate ? rate->name : "none";
}

TEST(HostRate, FindsEachRateAndUnitAsHostsGiveThem) {
  struct Case {
    const char* name;
    double rate;
  };
  const Case rates[] = {{"23.976", 24000.0 / 1001}, {"24", 24}, {"25", 25},  {"29.97", 30000.0 / 1001}, {"30", 30},
                        {"48", 48},                 {"50", 50}, {"59.94", 60000.0 / 1001}, {"60", 60}};
  for (const Case& c : rates) {
    for (const Play play : {Play{c.rate, TimeUnit::seconds}, Play{c.rate, TimeUnit::milliseconds},
                            Play{c.rate, TimeUnit::milliseconds, Rounding::milliseconds},
                            Play{c.rate, TimeUnit::seconds, Rounding::nanoseconds}}) {
      SCOPED_TRACE(std::string(c.name) + (play.unit == TimeUnit::seconds ? " s" : " ms") + " rounding " +
                   std::to_string(static_cast<int>(play.rounding)));
      // Two seconds of a play from its start: the NTSC rates and their whole neighbours apart.
      const HostRateFinder finder = finderOf(play, framesFrom(0, static_cast<int>(2 * c.rate)));
      EXPECT_EQ(finder.unit(), play.unit);
      EXPECT_EQ(foundName(finder), c.name);
      EXPECT_TRUE(finder.settled());
      EXPECT_TRUE(finder.agrees(c.rate));
    }
  }
}

TEST(HostRate, HowPlaysComeTellTheRateAsSoonAsTheyCan) {
  struct Case {
    const char* what;
    Play play;
    std::vector<double> frames;
    const char* found;
    bool settled;
  };
  const std::vector<Case> cases = {
      {"one frame tells nothing", {25, TimeUnit::seconds}, {0}, "none", false},
      {"a paused frame tells nothing", {25, TimeUnit::seconds}, {7, 7, 7, 7}, "none", false},
      {"two frames tell 25", {25, TimeUnit::seconds}, {0, 1}, "25", true},
      {"two frames a minute in", {25, TimeUnit::seconds}, {1500, 1501}, "25", true},
      // Near the start 30 and 29.97 number frames alike: the NTSC one until the times part them.
      {"30 near its start", {30, TimeUnit::seconds}, framesFrom(0, 4), "29.97", false},
      {"30 after one and a half seconds", {30, TimeUnit::seconds}, framesFrom(0, 45), "30", true},
      // Four render threads, each with an instance: every fourth frame, out of order between them.
      {"render threads", {50, TimeUnit::seconds}, {1, 0, 3, 2, 5, 4, 7, 6}, "50", true},
      {"a seek back", {24, TimeUnit::seconds}, {100, 101, 102, 10, 11}, "24", true},
      // A clip's effect and the timeline's, their times interleaved, more than a second apart.
      {"two instances at once", {25, TimeUnit::seconds}, {0, 30, 1, 31, 2, 32}, "25", true},
      // Every sixth frame at 30 is every fifth at 25: more frames are needed.
      {"every fifth or sixth frame", {25, TimeUnit::seconds}, {0, 5, 10}, "none", false},
      {"a clip with an offset start (ffmpeg from MPEG-TS)", {25, TimeUnit::milliseconds}, framesFrom(35.2, 5), "25",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HostRateFinder finder = finderOf(c.play, c.frames);
    EXPECT_EQ(foundName(finder), c.found);
    EXPECT_EQ(finder.settled(), c.settled);
  }
}

TEST(HostRate, DropFrameNumberingTakesOnlyTheRatesThatHaveIt) {
  EXPECT_EQ(foundName(finderOf({30000.0 / 1001, TimeUnit::seconds}, framesFrom(0, 3)), true), "29.97");
  EXPECT_EQ(foundName(finderOf({60000.0 / 1001, TimeUnit::seconds}, framesFrom(0, 3)), true), "59.94");
  EXPECT_EQ(foundName(finderOf({25, TimeUnit::seconds}, framesFrom(0, 3)), true), "none");
}

TEST(HostRate, ARateSetByHandIsHeldAgainstTheTimes) {
  const HostRateFinder finder = finderOf({25, TimeUnit::seconds}, framesFrom(0, 10));
  EXPECT_TRUE(finder.agrees(25));
  EXPECT_FALSE(finder.agrees(30000.0 / 1001));
  EXPECT_FALSE(finder.agrees(50)); // it would count every frame twice
  EXPECT_FALSE(finder.agrees(12));
}

TEST(HostRate, TimesThatFitNoRateAreFoundAgainThenGivenUp) {
  // 120 frames a second fit none of the rates (12 would fit 24, counting every other frame).
  const HostRateFinder finder = finderOf({120, TimeUnit::seconds}, framesFrom(0, 8));
  EXPECT_EQ(foundName(finder), "none");
  EXPECT_TRUE(finder.fitsNone());
  // A host that changes its rate (a new project) is followed to the new one.
  HostRateFinder changed = finderOf({25, TimeUnit::seconds}, framesFrom(0, 10));
  for (const double frame : framesFrom(0, 60)) {
    changed.observe(1000 + frame / 24);
  }
  EXPECT_EQ(foundName(changed), "24");
  EXPECT_FALSE(changed.fitsNone());
}

} // namespace
