// The timecode arithmetic every front end shares: the timebase of a rate, the texts as
// the host hands them over, the counts an effect keeps of its start and offset, and the
// shifted frame.

#include "effect/SkrivoTC_TimecodeCounts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

namespace skrivotest {
namespace {

// A rate is rounded to its nearest whole timebase, and the flag is set only when a rate that is
// not whole rounds to 24, 30 or 60: 23.5 counts as NTSC 24, while 47.952 becomes 48 without the
// flag. NAN and 1e300, which no int64_t can hold, give timebase 0.
TEST(SkrivoTCTimebase, NtscRatesAreThoseJustBelow24And30And60) {
  const struct {
    double rate;
    int64_t timebase;
    bool ntsc;
  } cases[] = {{29.97, 30, true}, {23.976, 24, true}, {59.94, 60, true}, {23.5, 24, true},  {24, 24, false},
               {25, 25, false},   {30, 30, false},    {50, 50, false},   {60, 60, false},   {47.952, 48, false},
               {29, 29, false},   {0, 0, false},      {-5, -5, false},   {NAN, 0, false},   {1e300, 0, false}};
  for (const auto& each : cases) {
    const skrivo::Timebase timebase = skrivo::timebaseOfRate(each.rate);
    EXPECT_EQ(timebase.timebase, each.timebase) << each.rate;
    EXPECT_EQ(timebase.ntsc, each.ntsc) << each.rate;
  }
}

TEST(SkrivoTCParameterText, UpToTheFirstZeroByteAndUtf8Only) {
  // The length of 16 is passed because a view built from the bare literal would end at the zero
  // byte and never hold the junk.
  EXPECT_EQ(skrivo::parameterText(std::string_view("01:00:00:00\0junk", 16)), "01:00:00:00");
  EXPECT_EQ(skrivo::parameterText(std::string(256, '1')), std::string(256, '1'));
  // A refused text comes back as the zero timecode, neither thrown nor handed on in part.
  for (const char* broken : {"", "\x80", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xff"}) {
    EXPECT_EQ(skrivo::parameterText(broken), "00:00:00:00") << broken;
  }
  EXPECT_EQ(skrivo::parameterText("\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xac"), "\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xac");
}

TEST(SkrivoTCOffsetSign, OneLeadingSignCharacterIsTheSign) {
  EXPECT_EQ(skrivo::splitOffsetSign("-00:00:02:15").sign, -1);
  EXPECT_EQ(skrivo::splitOffsetSign("-00:00:02:15").text, "00:00:02:15");
  EXPECT_EQ(skrivo::splitOffsetSign("+00:00:02:15").sign, 1);
  EXPECT_EQ(skrivo::splitOffsetSign("+00:00:02:15").text, "00:00:02:15");
  EXPECT_EQ(skrivo::splitOffsetSign("00:00:02:15").text, "00:00:02:15");
  // Only the first sign is taken off; a second stays in the text.
  EXPECT_EQ(skrivo::splitOffsetSign("--1").text, "-1");
}

// Each step changes one thing the count depends on: a kept count must follow it as a
// count worked out afresh does.
TEST(SkrivoTCStartAndOffsetFrames, KeptCountsFollowEveryChangeOfTextNumberingOrTimebase) {
  // ntsc30 and plain30 differ only in the flag, so the step from one to the other catches a kept
  // count that compares the timebase number alone.
  const skrivo::Timebase ntsc30{30, true}, plain30{30, false}, pal{25, false};
  const struct {
    std::string text;
    bool dropFrame;
    skrivo::Timebase timebase;
  } steps[] = {
      {"01:00:00;00", true, ntsc30},  {"01:00:00;00", true, ntsc30},   {"01:00:00;00", false, ntsc30},
      {"01:00:00;00", false, pal},    {"01:00:00;00", false, plain30}, {"01:00:00;00", true, plain30},
      {"01:00:00;00", true, ntsc30},  {"-00:00:02:15", true, ntsc30},  {"+00:00:02:15", true, ntsc30},
  };
  // Lives through all the steps, while `fresh` is made anew in each and has no earlier count to
  // reuse; a difference between them is a stale count.
  skrivo::StartAndOffsetFrames kept;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.text + (step.dropFrame ? " drop-frame at " : " at ") + std::to_string(step.timebase.timebase));
    skrivo::StartAndOffsetFrames fresh;
    EXPECT_EQ(kept.startFrame(step.text, step.dropFrame, step.timebase),
              fresh.startFrame(step.text, step.dropFrame, step.timebase));
    const auto keptOffset = kept.offset(step.text, step.dropFrame, step.timebase);
    const auto freshOffset = fresh.offset(step.text, step.dropFrame, step.timebase);
    EXPECT_EQ(keptOffset.sign, freshOffset.sign);
    EXPECT_EQ(keptOffset.frames, freshOffset.frames);
  }
  skrivo::StartAndOffsetFrames counts;
  // Drop-frame skips two numbers in each minute but every tenth: 108000 - 54 * 2 = 107892.
  EXPECT_EQ(counts.startFrame("01:00:00;00", true, ntsc30), 107892);
  EXPECT_EQ(counts.startFrame("01:00:00:00", false, ntsc30), 108000);
  EXPECT_EQ(counts.startFrame("01:00:00:00", false, pal), 90000);
  EXPECT_EQ(counts.offset("-00:00:02:15", false, plain30).sign, -1);
  // The count is a magnitude, 2 * 30 + 15 = 75, with the direction left to `sign`.
  EXPECT_EQ(counts.offset("-00:00:02:15", false, plain30).frames, 75);
  EXPECT_EQ(counts.offset("+00:00:02:15", false, plain30).sign, 1);
}

TEST(SkrivoTCShiftedFrame, ShiftsBothWaysAndRefusesWhatLeavesSixtyFourBits) {
  constexpr int64_t most = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(skrivo::shiftedFrame(100, -1, 75), 25);
  // -1 - (2^63 - 1) is exactly the lowest int64_t, so it must still pass; starting from -2 is one
  // too far.
  EXPECT_EQ(skrivo::shiftedFrame(-1, -1, most), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(skrivo::shiftedFrame(0, 1, most), most);
  EXPECT_THROW(skrivo::shiftedFrame(1, 1, most), std::overflow_error);
  EXPECT_THROW(skrivo::shiftedFrame(-2, -1, most), std::overflow_error);
  // Negating the lowest int64_t gives 2^63, one above the highest, so this overflows even from
  // frame 0.
  EXPECT_THROW(skrivo::shiftedFrame(0, -1, std::numeric_limits<int64_t>::min()), std::overflow_error);
}

} // namespace
} // namespace skrivotest
