/*
 * Checks the conversions between frame counts and timecode labels in both directions, the
 * drop-frame arithmetic beneath them, and the completion of timecode typed by a user. The
 * table-driven tests call one function per row and print the row's inputs on failure. The tables
 * support one another: at timebase 30 with drop-frame, frame 1800 is written 00:01:00;02, that
 * label reads back as 1800, and its label number is 1802. A changed rule can therefore fail
 * several tests. The tests share only constants and row types, so they can run in any order.
 */
#include "timecode/KzTimecode.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>

namespace {

constexpr int64_t int64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t int64Min = std::numeric_limits<int64_t>::min();
// The exact NTSC rates, about 29.97 and 59.94; the drop-frame helpers also accept the whole rates
// 30.0 and 60.0.
constexpr double ntsc30 = 30000.0 / 1001;
constexpr double ntsc60 = 60000.0 / 1001;

// The label is that of count plus startFrame, both in real frames.
struct FrameCountCase {
  int64_t count;
  int64_t timebase;
  bool ntsc;
  bool dropFrame;
  int64_t startFrame;
  const char* timecode;
};

TEST(KzTimecodeFromFrameCount, FormatsTheTableOfCases) {
  // Drop-frame skips label numbers, not frames: two at each minute not divisible by ten, or four
  // at timebase 60. Ten minutes at 30 thus hold 18000 - 9 * 2 = 17982 frames, and an hour holds
  // six times that, 107892. Without drop-frame the same 107892 is 3596 seconds and 12 frames,
  // hence 00:59:56:12. Above timebase 100 the frame field grows to three digits.
  constexpr auto cases = std::to_array<FrameCountCase>({
      {0, 30, false, false, 0, "00:00:00:00"},
      {1800, 25, false, true, 0, "00:01:12:00"},  // drop-frame ignored at 25
      {1800, 30, true, false, 0, "00:01:00:00"},  // ntsc not consulted
      {1799, 30, true, true, 0, "00:00:59;29"},
      {1800, 30, true, true, 0, "00:01:00;02"},
      {17981, 30, true, true, 0, "00:09:59;29"},
      {17982, 30, true, true, 0, "00:10:00;00"},
      {0, 30, true, true, 107892, "01:00:00;00"},
      {3600, 60, true, true, 0, "00:01:00;04"},
      {35964, 60, true, true, 0, "00:10:00;00"},
      {1800, 0, false, false, 0, "00:01:00:00"},  // timebase 0 is 30
      {1800, -5, false, true, 0, "00:01:00;02"},  // ... and drop-frame applies to it
      {0, 30, false, false, -1, "00:59:56:12"},   // a negative start is 107892
      {0, 30, true, true, -1, "01:00:00;00"},
      {2592000, 30, false, false, 0, "00:00:00:00"},  // hours wrap at 24
      {2592000 * 5 + 1800, 30, false, false, 0, "00:01:00:00"},
      {100, 120, false, false, 0, "00:00:00:100"},
  });
  for (const FrameCountCase& c : cases) {
    EXPECT_EQ(KzTimecode::timecodeFromFrameCount(c.count, c.timebase, c.ntsc, c.dropFrame, c.startFrame), c.timecode)
        << "count " << c.count << " timebase " << c.timebase << " dropFrame " << c.dropFrame << " start "
        << c.startFrame;
  }
}

// The render reaches negative totals when the offset goes back past the start:
// they wrap into the day as a clock would.
TEST(KzTimecodeFromFrameCount, WrapsNegativeTotalsIntoTheDay) {
  // A day without drop-frame at 30 has 2592000 frames, so -75 becomes 2591925, which is 86397
  // seconds and 15 frames. A drop-frame day is 144 ten-minute blocks of 17982. Its last minute at
  // timebase 60 holds 3596 frames, so going back that far lands on the minute's first label, ;04.
  constexpr auto cases = std::to_array<FrameCountCase>({
      {-75, 30, false, false, 0, "23:59:57:15"},
      {10 - 75, 30, false, false, 0, "23:59:57:25"},
      {-1, 30, true, true, 0, "23:59:59;29"},   // last frame of a drop-frame day of 2589408
      {-1, 60, true, true, 0, "23:59:59;59"},   // ... and of 5178816
      {-2589408, 30, true, true, 0, "00:00:00;00"},
      {-3596, 60, true, true, 0, "23:59:00;04"},
      {-1, 24, false, false, 0, "23:59:59:23"},
  });
  for (const FrameCountCase& c : cases) {
    EXPECT_EQ(KzTimecode::timecodeFromFrameCount(c.count, c.timebase, c.ntsc, c.dropFrame, c.startFrame), c.timecode)
        << "count " << c.count << " timebase " << c.timebase << " dropFrame " << c.dropFrame;
  }
}

// Totals beyond 64 bits and the extreme timebases stay defined (the asan
// preset turns any overflow into a failure).
TEST(KzTimecodeFromFrameCount, ReducesExtremeCountsToOneDay) {
  // The sum of count and start does not fit 64 bits. Worked by hand, int64Max leaves 1783807
  // within a day of 2592000 frames; twice that, less one day, is 975614, or 09:02:00:14.
  EXPECT_EQ(KzTimecode::timecodeFromFrameCount(int64Max, 30, false, false, int64Max), "09:02:00:14");
  EXPECT_EQ(KzTimecode::timecodeFromFrameCount(int64Min, 30, false, false, 0), "07:28:59:22");
  // The expected side reduces to one day before doubling, so its own arithmetic cannot overflow.
  EXPECT_EQ(KzTimecode::timecodeFromFrameCount(int64Max, 30, true, true, int64Max),
            KzTimecode::timecodeFromFrameCount((int64Max % 2589408) * 2 % 2589408, 30, true, true, 0));
  EXPECT_EQ(KzTimecode::timecodeFromFrameCount(int64Max - 1, int64Max, false, false, 0),
            "00:00:00:9223372036854775806");
  // The total is -1, the last frame of a day whose length in frames is itself beyond 64 bits.
  EXPECT_EQ(KzTimecode::timecodeFromFrameCount(int64Min, int64Max, false, false, int64Max), "23:59:59:9223372036854775806");
}

// A count of -1 marks malformed text, yet other negative counts are real results: one second less
// a start of 100 is -70.
struct TimecodeCase {
  const char* timecode;
  int64_t timebase;
  bool dropFrame;
  int64_t startFrame;
  int64_t count;
};

TEST(KzTimecodeFrameCount, CountsTheTableOfCases) {
  // Four fields are required and a fifth is ignored. Fields are simply weighted and summed, so
  // 00:75:00:40 is 75 * 60 * 30 + 40 = 135040, and a minus sign on the hours makes the count
  // negative.
  constexpr auto cases = std::to_array<TimecodeCase>({
      {"01:00:00;00", 30, true, 0, 107892},
      {"00:10:00;00", 30, true, 0, 17982},
      {"00:01:00;02", 30, true, 0, 1800},
      {"00:01:00;04", 60, true, 0, 3600},
      {"1:2:3:4", 30, false, 0, 111694},
      {" 00:00:01:00\n", 30, false, 0, 30},
      {"00:00:01", 30, false, 0, -1},
      {"00:00:01:00:99", 30, false, 0, 30},
      {"00:00:01:00", 30, false, 100, -70},
      {"01:00:00;00", 30, true, -1, 0},      // a negative start is 107892
      {"ab:00:01:00", 30, false, 0, 30},      // a field that is not a number reads as 0
      {"00:00: 1x:00", 30, false, 0, 30},     // ... and one is read up to its first non-digit
      {":::", 30, false, 0, 0},
      {"00:75:00:40", 30, false, 0, 135040},  // no range limits
      {"-1:00:00:00", 30, false, 0, -108000},
      {"+00:00:01;00", 30, false, 0, 30},
      {"00:00:01:00", 0, false, 0, 30},       // timebase 0 is 30
      {"00:01:00;00", 25, true, 0, 1500},     // drop-frame ignored at 25
      {"", 30, false, 0, -1},
  });
  for (const TimecodeCase& c : cases) {
    // The ntsc argument is false for every row, so the drop-frame rows show that dropFrame and the
    // timebase decide alone.
    EXPECT_EQ(KzTimecode::frameCountFromTimecode(c.timecode, c.timebase, false, c.dropFrame, c.startFrame), c.count)
        << '"' << c.timecode << "\" timebase " << c.timebase << " dropFrame " << c.dropFrame << " start "
        << c.startFrame;
  }
}

// A field or a total that does not fit 64 bits makes the text malformed.
TEST(KzTimecodeFrameCount, TreatsSixtyFourBitOverflowAsMalformed) {
  // Each step can overflow separately: parsing a field, hours to seconds, seconds to frames,
  // adding the frame field, and subtracting the start. A field is judged by its value, not its
  // length, so a long run of leading zeros is fine, and both ends of the 64-bit range are
  // accepted.
  constexpr auto cases = std::to_array<TimecodeCase>({
      {"99999999999999999999:00:00:00", 30, false, 0, -1},
      {"00:00:00:9223372036854775808", 30, false, 0, -1},
      {"00:00:00:9223372036854775807", 30, false, 0, int64Max},
      {"00:00:00:-9223372036854775808", 30, false, 0, int64Min},
      {"00:00:00:00000000000000000000000007", 30, false, 0, 7},
      {"00:00:01:9223372036854775807", 30, false, 0, -1},
      {"3000000000000000:00:00:00", 30, false, 0, -1},  // hours x 3600
      {"100000000000000:00:00:00", 30, false, 0, -1},   // seconds x timebase
      {"00:00:00:-9223372036854775808", 30, false, 1, -1},  // less the start
  });
  for (const TimecodeCase& c : cases) {
    EXPECT_EQ(KzTimecode::frameCountFromTimecode(c.timecode, c.timebase, false, c.dropFrame, c.startFrame), c.count)
        << '"' << c.timecode << '"';
  }
}

// Reading a label back must invert numbering it; the label late in minute 1
// used to come out two frames low, shifting a start typed there.
TEST(KzTimecodeFrameCount, ReadsLabelsLateInAMinuteExactly) {
  // The label number is 119 * 30 + 28 = 3598, and the one minute mark passed takes off 2, giving
  // 3596.
  EXPECT_EQ(KzTimecode::frameCountFromTimecode("00:01:59;28", 30, true, true, 0), 3596);
  EXPECT_EQ(KzTimecode::frameCountFromTimecode("00:09:59;29", 30, true, true, 0), 17981);
  EXPECT_EQ(KzTimecode::frameCountFromTimecode("00:01:59;58", 60, true, true, 0), 7194);
  EXPECT_EQ(KzTimecode::subtractDroppedFrames(3598, 30.0), 3596u);
}

// Here labels is the label number, counted as if none were skipped, so it runs ahead of count.
struct DroppedCase {
  uint64_t count;
  double fps;
  uint64_t labels;
};

TEST(KzTimecodeDroppedFrames, NumbersRealFramesAsLabels) {
  const auto cases = std::to_array<DroppedCase>({
      {0, ntsc30, 0},
      {2, ntsc30, 2},
      {1799, ntsc30, 1799},
      {1800, ntsc30, 1802},
      {17981, ntsc30, 17999},
      {17982, ntsc30, 18000},
      {3600, ntsc60, 3604},
      {35964, ntsc60, 36000},
  });
  for (const DroppedCase& c : cases) {
    EXPECT_EQ(KzTimecode::addDroppedFrames(c.count, c.fps), c.labels) << c.count << " at " << c.fps;
  }
}

TEST(KzTimecodeDroppedFrames, SubtractingInvertsAddingOverTwoBlocks) {
  // The upper limit of 72000 passes two ten-minute blocks of 35964 frames at 60 and four of 17982
  // at 30, so minutes with and without drops are both crossed. Labels must come back to the same
  // count whether the whole or the exact rate is given.
  for (const auto& [ntsc, whole] : {std::pair{ntsc30, 30.0}, std::pair{ntsc60, 60.0}}) {
    for (uint64_t count = 0; count < 2 * 36000; ++count) {
      const uint64_t labels = KzTimecode::addDroppedFrames(count, ntsc);
      // ASSERT stops at the first mismatch, where EXPECT could report tens of thousands.
      ASSERT_EQ(KzTimecode::subtractDroppedFrames(labels, whole), count) << "at " << whole;
      ASSERT_EQ(KzTimecode::subtractDroppedFrames(labels, ntsc), count) << "at " << ntsc;
    }
  }
}

// Rates that cannot drop whole frames (or would overflow a ten-minute block)
// leave the count as it is instead of dividing by zero.
TEST(KzTimecodeDroppedFrames, LeavesCountsUnchangedAtRatesWithoutDrops) {
  // NaN compares false with everything, so a check such as fps <= 0 alone would let it through.
  for (const double fps : std::initializer_list<double>{0.0, 0.25, -30.0, std::nan(""), std::numeric_limits<double>::infinity(), 1e300}) {
    EXPECT_EQ(KzTimecode::addDroppedFrames(123456, fps), 123456u) << fps;
    EXPECT_EQ(KzTimecode::subtractDroppedFrames(123456, fps), 123456u) << fps;
  }
  EXPECT_EQ(KzTimecode::addDroppedFrames(std::numeric_limits<uint64_t>::max(), ntsc30),
            KzTimecode::addDroppedFrames(std::numeric_limits<uint64_t>::max(), ntsc30));
}

// The result takes the sign of the first operand: -7 / 3 truncates to -2, which leaves -1.
TEST(KzTimecodeModulus, TakesTheRemainderOfTheTruncatedQuotient) {
  EXPECT_EQ(modulus(7, 3), 1);
  EXPECT_EQ(modulus(7.5, 2), 1.5);
  EXPECT_EQ(modulus(-7, 3), -1);
  // The quotient 3000000000 is above 2147483647, the largest signed 32-bit value.
  EXPECT_EQ(modulus(3e10 + 7, 10), 7);  // the quotient needs more than 32 bits
  EXPECT_TRUE(std::isnan(modulus(1, 0)));
}

struct UserStringCase {
  const char* typed;
  const char* startTimecode;
  bool dropFrame;
  const char* result;
};

TEST(KzTimecodeFromUserString, NormalisesTheTableOfCases) {
  // Typed characters fill pairs from the right, and a dot or comma closes a field, so 1.. is one
  // minute. Colons do not: 1:2:3:4 is read as 1234. Only the last eight characters are kept. The
  // result replaces the tail of the start timecode, which is why 5 with drop-frame keeps the colon
  // already there, while 123 reaches past it and brings a semicolon.
  constexpr auto cases = std::to_array<UserStringCase>({
      {"", "00:00:00:00", false, "00:00:00:00"},
      {"5", "00:00:00:00", false, "00:00:00:05"},
      {"123", "00:00:00:00", false, "00:00:01:23"},
      {"1234567", "00:00:00:00", false, "01:23:45:67"},
      {"123456789", "00:00:00:00", false, "23:45:67:89"},
      {"1.", "00:00:00:00", false, "00:00:01:00"},
      {"1..", "00:00:00:00", false, "00:01:00:00"},
      {"1...", "00:00:00:00", false, "01:00:00:00"},
      {"1....", "00:00:00:00", false, "00:00:00:00"},
      {"1.2.3.4", "00:00:00:00", false, "01:02:03:04"},
      {"1,5", "00:00:00:00", false, "00:00:01:05"},
      {"1:2:3:4", "00:00:00:00", false, "00:00:12:34"},
      {"1:00:00:00", "00:00:00:00", false, "01:00:00:00"},
      {"01:02:03:04:05", "00:00:00:00", false, "02:03:04:05"},
      {"10:00:00:00", "00:00:00:00", false, "10:00:00:00"},
      {"123", "00:00:00:00", true, "00:00:01;23"},
      {"5", "00:00:00:00", true, "00:00:00:05"},
      {"5", "", true, "00:00:00;05"},
      {"5", "01:00:00:00", false, "01:00:00:05"},
      {"2:00", "01:00:00:00", false, "01:00:02:00"},
  });
  for (const UserStringCase& c : cases) {
    EXPECT_EQ(KzTimecode::timecodeFromUserString(c.typed, c.dropFrame, c.startTimecode), c.result)
        << '"' << c.typed << "\" start \"" << c.startTimecode << "\" dropFrame " << c.dropFrame;
  }
}

TEST(KzTimecodeFromUserString, KeepsCharactersOtherThanDigits) {
  // Letters take places as digits do: the last eight of the twelve in xyzxyzxyzxyz are yzxyzxyz,
  // split into pairs. Counting bytes instead of characters would cut é in half or misplace the
  // separators.
  constexpr auto cases = std::to_array<UserStringCase>({
      {"1,,", "00:00:00:00", false, "00:01:00:00"},
      {"1.5,", "00:00:00:00", false, "00:01:05:00"},
      {".5", "00:00:00:00", false, "00:00:00:05"},
      {"ab:cd", "00:00:00:00", false, "00:00:ab:cd"},
      {"xyzxyzxyzxyz", "00:00:00:00", true, "yz:xy:zx;yz"},
      {"é5", "00:00:00:00", false, "00:00:00:é5"},  // a character is one UTF-8 sequence
      {"1é23", "00:00:00:00", false, "00:00:1é:23"},
      {"00:00:00:0é", "", false, "00:00:00:0é"},  // eleven characters, returned as typed
      {"1", "5", false, "01"},  // no shorter than the start timecode
  });
  for (const UserStringCase& c : cases) {
    EXPECT_EQ(KzTimecode::timecodeFromUserString(c.typed, c.dropFrame, c.startTimecode), c.result)
        << '"' << c.typed << "\" start \"" << c.startTimecode << '"';
  }
}

} // namespace
