#include "timecode/KzTimecode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <limits>

namespace {

struct StepCase {
  const char* timecode;
  int64_t incrementBy;
  int64_t timebase;
  bool dropFrame;
  const char* result;
};

TEST(KzTimecodeStep, StepsTheTableOfCases) {
  constexpr auto cases = std::to_array<StepCase>({
      {"01:00:00:00", 1, 30, false, "01:00:00:01"},
      {"00:00:00:00", -1, 30, false, "23:59:59:29"},  // before midnight wraps into the day
      {"00:00:59;29", 1, 30, true, "00:01:00;02"},
      {"00:10:00;00", -1, 30, true, "00:09:59;29"},
      {"00:00:00:00", 30, 25, false, "00:00:01:05"},
      {"not a timecode", 5, 30, false, "00:00:00:04"},  // steps from -1
      {"00:00:00:00", std::numeric_limits<int64_t>::max(), 30, false, "16:31:00:07"},
  });
  for (const StepCase& c : cases) {
    EXPECT_EQ(KzTimecode::timecode(c.timecode, c.incrementBy, c.timebase, c.dropFrame, c.dropFrame), c.result)
        << c.timecode << " + " << c.incrementBy;
  }
}

TEST(KzTimecodeFrameRate, GivesTheRealRateOfATimebase) {
  EXPECT_EQ(KzTimecode::frameRateFromTimebase(25, false), 25.0);
  EXPECT_EQ(KzTimecode::frameRateFromTimebase(-5, false), -5.0);
  EXPECT_EQ(KzTimecode::frameRateFromTimebase(24, true), 24000.0 / 1001);
  EXPECT_DOUBLE_EQ(KzTimecode::frameRateFromTimebase(30, true), 29.97002997002997);
  EXPECT_EQ(KzTimecode::frameRateFromTimebase(60, true), 60000.0 / 1001);
  for (const int64_t timebase : {25, 50, 0, -30}) {
    EXPECT_EQ(KzTimecode::frameRateFromTimebase(timebase, true), 0.0) << timebase;
  }
}

TEST(KzTimecodeFromSeconds, CountsFramesAtTheRate) {
  EXPECT_EQ(KzTimecode::timecodeFromSeconds(600, 25, false), "00:10:00:00");
  EXPECT_EQ(KzTimecode::timecodeFromSeconds(600, 29.97f, true), "00:10:00;00");  // count 17982 at timebase 30
  EXPECT_EQ(KzTimecode::timecodeFromSeconds(1.5, 24, false), "00:00:01:12");
  EXPECT_EQ(KzTimecode::timecodeFromSeconds(1.0 / 48, 24, false), "00:00:00:01");  // half a frame rounds up
}

TEST(KzTimecodeFromSeconds, StaysDefinedForNonFiniteInput) {
  EXPECT_EQ(KzTimecode::timecodeFromSeconds(std::nan(""), 25, false), "00:00:00:00");
  EXPECT_EQ(KzTimecode::timecodeFromSeconds(1e300, 25, false),
            KzTimecode::timecodeFromFrameCount(std::numeric_limits<int64_t>::max(), 25, false, false, 0));
  EXPECT_EQ(KzTimecode::timecodeFromSeconds(1, std::numeric_limits<float>::infinity(), false), "00:00:01:00");
}

// Today at the given local time, so the cases hold in any time zone.
std::chrono::system_clock::time_point localMoment(int hour, int minute, int second,
                                                  std::chrono::milliseconds fraction) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&local)) + fraction;
}

struct TimeOfDayCase {
  int hour;
  int minute;
  int second;
  int milliseconds;
  int64_t timebase;
  bool ntsc;
  bool dropFrame;
  const char* result;
};

TEST(KzTimecodeTimeOfDay, WritesTheLocalTimeWithFramesOfItsHundredths) {
  constexpr auto cases = std::to_array<TimeOfDayCase>({
      {12, 5, 9, 500, 30, false, false, "12:05:09:15"},
      {12, 5, 9, 500, 30, false, true, "12:05:09;15"},
      {12, 5, 9, 500, 60, true, false, "12:05:09:29"},
      {12, 5, 9, 500, 25, true, false, "12:05:09:00"},  // no NTSC rate at 25
      {12, 5, 9, 999, 30, false, false, "12:05:09:29"},  // hundredths truncated: 99
      {1, 2, 3, 109, 30, false, false, "01:02:03:03"},
      {23, 59, 59, 500, 0, false, false, "23:59:59:00"},  // no default timebase here
      {0, 0, 0, 500, 120, false, false, "00:00:00:60"},
  });
  for (const TimeOfDayCase& c : cases) {
    const auto moment = localMoment(c.hour, c.minute, c.second, std::chrono::milliseconds(c.milliseconds));
    EXPECT_EQ(KzTimecode::timeOfDayTimecode(c.timebase, c.ntsc, c.dropFrame, moment), c.result);
  }
}

TEST(KzTimecodeTimeOfDay, ReadsTheClock) {
  EXPECT_THAT(KzTimecode::timeOfDayTimecode(30, false, true, std::chrono::system_clock::now()),
              testing::MatchesRegex("[0-2][0-9]:[0-5][0-9]:[0-6][0-9];[0-2][0-9]"));
  EXPECT_THAT(KzTimecode::timeOfDayTimecode(30, false, false),
              testing::MatchesRegex("[0-2][0-9]:[0-5][0-9]:[0-6][0-9]:[0-2][0-9]"));
}

struct RangeCase {
  const char* timecode;
  const char* start;
  const char* end;
  bool inRange;
};

TEST(KzTimecodeInRange, ComparesCountsAtTimebase24) {
  constexpr auto cases = std::to_array<RangeCase>({
      {"00:00:05:00", "00:00:01:00", "00:00:10:00", true},
      {"00:00:11:00", "00:00:01:00", "00:00:10:00", false},
      {"00:00:00:29", "00:00:01:00", "00:00:10:00", true},   // 29 frames are 1 s 5 frames at 24
      {"00:00:00:23", "00:00:01:00", "00:00:10:00", false},
      {"00:00:10:00", "00:00:01:00", "00:00:10:00", true},
      {"garbage", "00:00:01:00", "garbage", true},           // equal to end, never counted
      {"99:00:00:00", "00:00:01:00", "not a timecode", true},  // a malformed end sets no limit
      {"not a timecode", "00:00:01:00", "00:00:10:00", false},
      {"not a timecode", "00:00:01:00", "also not", true},
  });
  for (const RangeCase& c : cases) {
    EXPECT_EQ(KzTimecode::timecodeInRange(c.timecode, c.start, c.end), c.inRange)
        << c.timecode << " in " << c.start << " .. " << c.end;
  }
}

} // namespace
