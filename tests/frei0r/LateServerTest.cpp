// melt plays in real time through the filter with no JACK server running; a server starts
// 3 s into the play. The filter finds it by itself: from then on the tablet (skrivo-monitor,
// started with the server) decodes every frame's timecodes, in order, to the last frame.
#include "ChildProcess.h"
#include "JackPeers.h"
#include "PrivateJackServer.h"
#include "PrivateXServer.h"
#include "timecode/KzTimecode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// 29.97 drop-frame, from just before a minute.
constexpr const char* rate = "30000/1001";
constexpr int64_t timebase = 30;
constexpr const char* start = "00:00:59;20";
constexpr const char* offset = "00:00:02:15"; // the default Playback Time Offset, backwards
constexpr int frames = 270;                   // 9 s
constexpr auto serverStartsAfter = 3s;
// The filter looks for a server every second: from about a second after it starts, every
// frame's timecodes reach the tablet. What is left of the play after that, with time to spare.
constexpr int framesAfterTheServer = 90;

std::string tempPath(const std::string& name) { return testing::TempDir() + testservices::uniqueName(name); }

// Each frame's offset timecode, then its own, as the monitor prints them: with their field,
// since a frame's offset timecode is an earlier frame's own.
std::vector<std::string> expectedTimecodes() {
  const int64_t first = KzTimecode::frameCountFromTimecode(start, timebase, true, true, 0);
  const int64_t back = KzTimecode::frameCountFromTimecode(offset, timebase, true, true, 0);
  std::vector<std::string> timecodes;
  for (int frame = 0; frame < frames; ++frame) {
    timecodes.push_back("offset " + KzTimecode::timecodeFromFrameCount(frame - back, timebase, true, true, first));
    timecodes.push_back("frame " + KzTimecode::timecodeFromFrameCount(frame, timebase, true, true, first));
  }
  return timecodes;
}

std::string makePattern() {
  const std::string path = tempPath("pattern") + ".mkv";
  testservices::runAndRead({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                            std::string("testsrc2=size=320x240:rate=") + rate, "-frames:v", std::to_string(frames),
                            "-c:v", "ffv1", path},
                           60s);
  return path;
}

std::string makeProfile() {
  const std::string path = tempPath("profile");
  std::ofstream(path) << "description=pattern\nframe_rate_num=30000\nframe_rate_den=1001\nwidth=320\nheight=240\n"
                         "progressive=1\nsample_aspect_num=1\nsample_aspect_den=1\ndisplay_aspect_num=4\n"
                         "display_aspect_den=3\ncolorspace=709\n";
  return path;
}

// The fields and the xruns count that skrivo-monitor wrote, one field a line.
struct Decoded {
  std::vector<std::string> timecodes;
  std::size_t xruns = 0;
};

Decoded readMonitor(const std::string& path) {
  Decoded decoded;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("offset ") || line.starts_with("frame ")) {
      decoded.timecodes.push_back(line);
    }
    if (const auto at = line.rfind(", "); line.starts_with("decoded ") && line.ends_with(" JACK xruns")) {
      decoded.xruns = std::stoul(line.substr(at + 2));
    }
  }
  return decoded;
}

// Empty when the decoded timecodes are the expected ones from some point on, to the end, with
// at most the two of a frame lost per cycle the server missed.
std::string tailDifference(const Decoded& decoded, const std::vector<std::string>& expected) {
  if (decoded.timecodes.empty()) {
    return "the tablet decoded nothing";
  }
  const auto first = std::find(expected.begin(), expected.end(), decoded.timecodes.front());
  if (first == expected.end()) {
    return "decoded " + decoded.timecodes.front() + ", which was never sent";
  }
  const std::size_t from = static_cast<std::size_t>(first - expected.begin());
  if (expected.size() - from < 2 * framesAfterTheServer) {
    return "the tablet decoded only from " + decoded.timecodes.front();
  }
  std::size_t next = from;
  for (const std::string& timecode : decoded.timecodes) {
    const auto found = std::find(expected.begin() + static_cast<std::ptrdiff_t>(next), expected.end(), timecode);
    if (found == expected.end()) {
      return "decoded " + timecode + " out of order";
    }
    next = static_cast<std::size_t>(found - expected.begin()) + 1;
  }
  const std::size_t missing = expected.size() - from - decoded.timecodes.size();
  if (missing > 2 * decoded.xruns) {
    return std::to_string(missing) + " timecodes missing after " + decoded.timecodes.front() + ", " +
           std::to_string(decoded.xruns) + " JACK xruns";
  }
  return "";
}

class LateServer : public testing::Test {
protected:
  void SetUp() override {
#ifdef FILTER_SANITIZED
    GTEST_SKIP() << "the hosts cannot load a filter built with a sanitizer";
#endif
    setenv("FREI0R_PATH", FREI0R_DIR, 1);
    setenv("SKRIVO_NO_UPDATE_CHECK", "1", 1);
  }
};

TEST_F(LateServer, MeltPlayingBeforeTheServerStartsSendsFromThenOn) {
  const testservices::PrivateXServer display;
  testservices::PrivateJackServer server;
  const std::string pattern = makePattern();
  const std::string profile = makeProfile();
  server.kill();

  testservices::ChildProcess melt(
      {"melt", "-quiet", "-profile", profile, pattern, "-attach", "frei0r.skrivo_timecode",
       std::string("Timecode Start=") + start, "Drop-Frame=1", std::string("Frame Rate=") + rate, "-consumer",
       "sdl2", "real_time=-1", "audio_off=1", "terminate_on_pause=1"},
      testservices::ChildProcess::Silent{});
  std::this_thread::sleep_for(serverStartsAfter);
  server.restart();
  const std::string output = tempPath("monitor") + ".out";
  const int file = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  testservices::ChildProcess monitor({MONITOR_PATH, "--drop-frame"}, file);
  close(file);
  ASSERT_TRUE(testservices::waitForJackPort("Skrivo:in"));

  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (melt.running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_FALSE(melt.running()) << "melt did not finish its play";
  std::this_thread::sleep_for(700ms); // the last cycles reach the monitor
  monitor.stop(SIGINT);
  EXPECT_EQ(tailDifference(readMonitor(output), expectedTimecodes()), "");
  std::remove(output.c_str());
  std::remove(pattern.c_str());
  std::remove(profile.c_str());
}

} // namespace
