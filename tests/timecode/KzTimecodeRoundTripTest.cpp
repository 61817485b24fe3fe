#include "timecode/KzTimecode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace {

struct Mode {
  int64_t timebase;
  bool dropFrame;
  int64_t framesPerDay;
};

std::string modeName(const Mode& mode) {
  return "Timebase" + std::to_string(mode.timebase) + (mode.dropFrame ? "DropFrame" : "");
}

void PrintTo(const Mode& mode, std::ostream* out) {
  *out << modeName(mode);
}

class KzTimecodeRoundTrip : public testing::TestWithParam<Mode> {};

// Every frame of a day turned into its timecode and back gives the frame again,
// and the next day starts over at midnight.
TEST_P(KzTimecodeRoundTrip, GivesBackEveryFrameOfADay) {
  const Mode mode = GetParam();
  const bool ntsc = mode.dropFrame;
  int64_t mismatches = 0;
  int64_t firstMismatch = -1;
  std::string firstTimecode;
  for (int64_t count = 0; count < mode.framesPerDay; ++count) {
    const std::string timecode = KzTimecode::timecodeFromFrameCount(count, mode.timebase, ntsc, mode.dropFrame, 0);
    if (KzTimecode::frameCountFromTimecode(timecode, mode.timebase, ntsc, mode.dropFrame, 0) != count) {
      if (mismatches++ == 0) {
        firstMismatch = count;
        firstTimecode = timecode;
      }
    }
  }
  EXPECT_EQ(mismatches, 0) << "first at count " << firstMismatch << " (" << firstTimecode << ")";
  EXPECT_EQ(KzTimecode::timecodeFromFrameCount(mode.framesPerDay, mode.timebase, ntsc, mode.dropFrame, 0),
            mode.dropFrame ? "00:00:00;00" : "00:00:00:00");
}

// Drop-frame days hold 144 ten-minute blocks of 17982 (29.97) or 35964 (59.94) frames.
INSTANTIATE_TEST_SUITE_P(KzTimecodeModes, KzTimecodeRoundTrip,
                         testing::Values(Mode{24, false, 24 * 86400}, Mode{25, false, 25 * 86400},
                                         Mode{30, false, 30 * 86400}, Mode{30, true, 144 * 17982},
                                         Mode{60, false, 60 * 86400}, Mode{60, true, 144 * 35964}),
                         [](const testing::TestParamInfo<Mode>& info) { return modeName(info.param); });

} // namespace
