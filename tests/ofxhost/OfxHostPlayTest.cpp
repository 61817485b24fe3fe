// The OpenFX plug-in playing in ofxhost, with skrivo-monitor decoding on a private JACK
// server: the timecodes are the host's frames at each rate, in order, however the host
// renders them.
#include "PrivateJackServer.h"
#include "RunOfxHost.h"
#include "TabletMonitor.h"
#include "TimecodeWalk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Rate {
  const char* text; // as ofxhost takes it
  int64_t timebase;
  bool ntsc;
  bool dropFrame;
  const char* start;
};

// Each starts just before a minute, so drop-frame numbering skips labels within the play.
constexpr Rate rates[] = {
    {"23.976", 24, true, false, "00:00:59:10"}, {"24", 24, false, false, "00:00:59:10"},
    {"25", 25, false, false, "00:00:59:10"},    {"29.97", 30, true, false, "00:00:59:20"},
    {"29.97", 30, true, true, "00:00:59;20"},   {"50", 50, false, false, "00:00:59:30"},
    {"59.94", 60, true, true, "00:00:59;50"},
};

std::string describe(const Rate& rate) { return std::string(rate.text) + (rate.dropFrame ? " drop-frame" : ""); }

class OfxHostPlay : public testing::Test {
protected:
  void SetUp() override { setenv("SKRIVO_NO_UPDATE_CHECK", "1", 1); }

  // ofxhost playing frames 0 to frames-1 of the built bundle, small pictures so that a play
  // keeps its pace under a sanitizer too; what the tablet decoded, against what it should,
  // empty when they agree.
  std::string play(const Rate& rate, int frames, const std::vector<std::string>& how, bool exported = false) {
    testservices::TabletMonitor monitor(MONITOR_PATH, rate.dropFrame);
    if (!monitor.ready()) {
      return "the monitor did not start";
    }
    std::vector<std::string> arguments{"play", OFX_BUNDLE, "--rate", rate.text,
                                  "--frames", "0:" + std::to_string(frames - 1), "--start", rate.start,
                                  "--width", "64", "--height", "36"};
    if (rate.dropFrame) {
      arguments.push_back("--drop-frame");
    }
    arguments.insert(arguments.end(), how.begin(), how.end());
    const skrivotest::Finished run = skrivotest::runOfxHost(arguments);
    if (run.status != 0) {
      return "ofxhost failed (" + std::to_string(run.status) + "): " + run.err;
    }
    const std::vector<std::string> decoded = monitor.decoded();
    const std::vector<std::string> expected =
        testservices::expectedTimecodes(rate.timebase, rate.ntsc, rate.dropFrame, rate.start, frames);
    return exported ? testservices::exportDifference(decoded, expected, monitor.xruns())
                    : testservices::differenceFrom(decoded, expected, monitor.xruns());
  }

  testservices::PrivateJackServer server_;
};

TEST_F(OfxHostPlay, TheTabletDecodesTheHostsFramesAtEachRate) {
  for (const Rate& rate : rates) {
    SCOPED_TRACE(describe(rate));
    EXPECT_EQ(play(rate, 40, {"--realtime"}), "");
  }
}

// With render threads that work ahead, frames finish out of order, and the tablet still sees
// every one of them, in order: as an editor plays from the frame it is parked on, and from
// cold, where the first four renders wait together for the link the first one starts.
TEST_F(OfxHostPlay, FourThreadsRenderingAheadInRealTimeSendEveryFrameInOrder) {
  const std::vector<std::string> fourThreads{"--realtime", "--threads", "4", "--ahead", "3"};
  std::vector<std::string> parked{"--park"};
  parked.insert(parked.end(), fourThreads.begin(), fourThreads.end());
  EXPECT_EQ(play(rates[4], 90, parked), "") << "parked";
  EXPECT_EQ(play(rates[4], 90, fourThreads), "") << "from cold";
}

// An export renders as fast as it can; the tablet follows frame by frame to the last one.
TEST_F(OfxHostPlay, AnExportEndsOnItsLastFrame) {
  EXPECT_EQ(play(rates[2], 60, {"--export"}, true), "");
}

} // namespace
