// The real frei0r hosts (melt, ffmpeg, GStreamer) playing a test pattern
// through the filter, with skrivo-monitor decoding on a private JACK server:
// the timecodes are the host's frames at the host's rate, found by the filter
// itself, and every picture leaves as it came.
#include "ChildProcess.h"
#include "JackPeers.h"
#include "PrivateJackServer.h"
#include "PrivateXServer.h"
#include "TabletMonitor.h"
#include "TimecodeWalk.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct Rate {
  const char* text; // as the hosts take it
  int64_t timebase;
  bool ntsc;
  bool dropFrame;
  const char* start;
};

// Each starts just before a minute, so drop-frame numbering skips labels within the pattern.
// 30 beside 29.97: near the start of a play their times differ by less than ffmpeg's
// millisecond, and the frames are numbered alike until they part.
constexpr Rate rates[] = {
    {"24", 24, false, false, "00:00:59:20"},
    {"25", 25, false, false, "00:00:59:20"},
    {"30000/1001", 30, true, true, "00:00:59;20"},
    {"30", 30, false, false, "00:00:59:20"},
    {"50", 50, false, false, "00:00:59:40"},
    {"60000/1001", 60, true, true, "00:00:59;50"},
};
constexpr int patternFrames = 40;

std::string describe(const Rate& rate) { return std::string(rate.text) + (rate.dropFrame ? " drop-frame" : ""); }

// What the monitor should decode for frames 0 to count-1: each frame's offset timecode, then its own.
std::vector<std::string> expectedTimecodes(const Rate& rate, int count) {
  return testservices::expectedTimecodes(rate.timebase, rate.ntsc, rate.dropFrame, rate.start, count);
}

std::string tempPath(const std::string& name) { return testing::TempDir() + testservices::uniqueName(name); }

using testservices::differenceFrom;
using testservices::exportDifference;
using Monitor = testservices::TabletMonitor;

// The checksum lines of every frame a host printed, without its comments.
std::vector<std::string> checksumLines(const std::string& output) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] != '#') {
      lines.push_back(line);
    }
  }
  return lines;
}

// An odd-sized test pattern at the rate, as a lossless file the hosts read.
std::string makePattern(const Rate& rate, int frames, const std::string& size = "321x241") {
  const std::string path = tempPath("pattern") + ".mkv";
  testservices::runAndRead({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                            "testsrc2=size=" + size + ":rate=" + rate.text, "-frames:v", std::to_string(frames),
                            "-c:v", "ffv1", path},
                           60s);
  return path;
}

// A melt profile of the pattern's size and rate.
std::string makeProfile(const Rate& rate) {
  const std::string path = tempPath("profile");
  const std::string text = rate.text;
  const std::size_t slash = text.find('/');
  std::ofstream(path) << "description=pattern\nframe_rate_num=" << text.substr(0, slash)
                      << "\nframe_rate_den=" << (slash == std::string::npos ? "1" : text.substr(slash + 1))
                      << "\nwidth=321\nheight=241\nprogressive=1\nsample_aspect_num=1\nsample_aspect_den=1\n"
                         "display_aspect_num=321\ndisplay_aspect_den=241\ncolorspace=709\n";
  return path;
}

class FilterHost : public testing::Test {
protected:
  void SetUp() override {
#ifdef FILTER_SANITIZED
    GTEST_SKIP() << "the hosts cannot load a filter built with a sanitizer";
#endif
    setenv("FREI0R_PATH", FREI0R_DIR, 1);
    setenv("SKRIVO_NO_UPDATE_CHECK", "1", 1);
    // GStreamer keeps a registry of the plug-ins it found: one of the test's own sees the build's filter.
    setenv("GST_REGISTRY", (tempPath("gst-registry") + ".bin").c_str(), 1);
  }

  testservices::PrivateJackServer server_;
};

// The filter as melt attaches it (-attach: to the output, -attach-clip: to the producer),
// with Frame Rate and Time Unit at their defaults.
std::vector<std::string> meltFilter(const Rate& rate, const char* attach = "-attach",
                                    std::vector<std::string> more = {}) {
  std::vector<std::string> argv{attach, "frei0r.skrivo_timecode", std::string("Timecode Start=") + rate.start,
                                std::string("Drop-Frame=") + (rate.dropFrame ? "1" : "0")};
  argv.insert(argv.end(), more.begin(), more.end());
  return argv;
}

// The pattern with the filter on the output, or without it.
std::vector<std::string> meltTimeline(const Rate& rate, const std::string& pattern, bool withFilter) {
  std::vector<std::string> timeline{pattern};
  if (withFilter) {
    const std::vector<std::string> filter = meltFilter(rate);
    timeline.insert(timeline.end(), filter.begin(), filter.end());
  }
  return timeline;
}

// `timeline`: melt's producers and their filters.
std::vector<std::string> meltPlay(const Rate& rate, const std::vector<std::string>& timeline,
                                  const std::vector<std::string>& consumer) {
  std::vector<std::string> argv{"melt", "-quiet", "-profile", makeProfile(rate)};
  argv.insert(argv.end(), timeline.begin(), timeline.end());
  argv.insert(argv.end(), consumer.begin(), consumer.end());
  return argv;
}

std::vector<std::string> meltChecksums(const Rate& rate, const std::vector<std::string>& timeline) {
  const std::string out = tempPath("melt") + ".framemd5";
  testservices::runAndRead(meltPlay(rate, timeline,
                                    {"-consumer", "avformat:" + out, "f=framemd5", "vcodec=rawvideo", "pix_fmt=rgba",
                                     "an=1"}),
                           60s);
  std::stringstream written;
  written << std::ifstream(out).rdbuf();
  std::remove(out.c_str());
  return checksumLines(written.str());
}

// The filter's values for ffmpeg, in order: Timecode Start, Drop-Frame, Playback Time Offset,
// then `rest` (Frame Rate and Time Unit are left at their defaults without it).
std::vector<std::string> ffmpegChecksums(const Rate& rate, const std::string& pattern, bool withFilter,
                                         const std::string& rest = "") {
  // The filter works on packed 32-bit pixels; without it the pattern is turned into the same ones.
  std::string filters = "format=bgra";
  if (withFilter) {
    // Dots stand for the colons, which ffmpeg's filter options would take as separators.
    std::string start = std::string(rate.start).substr(0, 8);
    for (char& c : start) {
      c = c == ':' || c == ';' ? '.' : c;
    }
    start += std::string(rate.start).substr(9);
    filters += ",frei0r=filter_name=skrivo_timecode:filter_params=" + start + "|" +
               (rate.dropFrame ? "y" : "n") + "|-2.15" + rest;
  }
  return checksumLines(testservices::runAndRead(
      {"ffmpeg", "-loglevel", "error", "-i", pattern, "-vf", filters, "-f", "framemd5", "-"}, 120s));
}

// GStreamer's caps take a rate as a fraction, even a whole one.
std::string fraction(const Rate& rate) {
  const std::string text = rate.text;
  return text.find('/') == std::string::npos ? text + "/1" : text;
}

std::vector<std::string> gstreamerChecksums(const Rate& rate, bool withFilter) {
  std::vector<std::string> argv{"gst-launch-1.0", "-q", "videotestsrc", "num-buffers=" + std::to_string(patternFrames),
                                "pattern=smpte", "!",
                                std::string("video/x-raw,format=BGRA,width=321,height=241,framerate=") + fraction(rate),
                                "!"};
  if (withFilter) {
    argv.insert(argv.end(), {"frei0r-filter-skrivo-timecode", std::string("timecode-start=") + rate.start,
                             std::string("drop-frame=") + (rate.dropFrame ? "true" : "false"), "!"});
  }
  argv.insert(argv.end(), {"checksumsink", "hash=sha1"});
  return checksumLines(testservices::runAndRead(argv, 120s));
}

// melt starved of processors now and then ends without writing a frame, or hangs until it
// is killed, with the filter or without it. Such a run made no export: it goes again, with
// a tablet of its own.
constexpr int hostRuns = 3;

// A host's export with the filter, a tablet listening: the checksums of its frames, and
// what the tablet decoded.
struct TabletRun {
  std::vector<std::string> checksums;
  std::vector<std::string> decoded;
  std::size_t xruns = 0;
};

using Checksums = std::function<std::vector<std::string>(bool withFilter)>;

TabletRun exportWithTablet(bool dropFrame, const Checksums& checksums) {
  TabletRun result;
  for (int run = 0; run < hostRuns && result.checksums.empty(); ++run) {
    Monitor monitor(MONITOR_PATH, dropFrame);
    if (!monitor.ready()) {
      ADD_FAILURE() << "the monitor's port did not come";
      return result;
    }
    result.checksums = checksums(true);
    result.decoded = monitor.decoded();
    result.xruns = monitor.xruns();
  }
  return result;
}

std::vector<std::string> exportWithout(const Checksums& checksums) {
  std::vector<std::string> plain;
  for (int run = 0; run < hostRuns && plain.empty(); ++run) {
    plain = checksums(false);
  }
  return plain;
}

// Frame Rate and Time Unit left at their defaults: each host's own rate and unit.
TEST_F(FilterHost, EachHostSendsItsFramesAndPassesEveryPicture) {
  for (const Rate& rate : rates) {
    const std::string pattern = makePattern(rate, patternFrames);
    struct Host {
      const char* name;
      Checksums checksums;
    };
    const Host hosts[] = {
        {"melt", [&](bool withFilter) { return meltChecksums(rate, meltTimeline(rate, pattern, withFilter)); }},
        {"ffmpeg", [&](bool withFilter) { return ffmpegChecksums(rate, pattern, withFilter); }},
        {"gst-launch-1.0", [&](bool withFilter) { return gstreamerChecksums(rate, withFilter); }},
    };
    for (const Host& host : hosts) {
      SCOPED_TRACE(std::string(host.name) + " at " + describe(rate));
      const std::vector<std::string> plain = exportWithout(host.checksums);
      const TabletRun filtered = exportWithTablet(rate.dropFrame, host.checksums);
      EXPECT_EQ(exportDifference(filtered.decoded, expectedTimecodes(rate, patternFrames), filtered.xruns), "");
      EXPECT_EQ(plain.size(), static_cast<std::size_t>(patternFrames));
      EXPECT_EQ(filtered.checksums, plain);
    }
    std::remove(pattern.c_str());
  }
}

// At 720x480 ffmpeg gives its frames no usable time: with the rate given and the unit left
// out, the frames are counted in the order they come.
TEST_F(FilterHost, FfmpegWithoutUsableTimesCountsItsFramesAtTheRateGiven) {
  const Rate& rate = rates[2];
  const std::string pattern = makePattern(rate, patternFrames, "720x480");
  const Checksums checksums = [&](bool withFilter) {
    return ffmpegChecksums(rate, pattern, withFilter, std::string("|") + rate.text);
  };
  const std::vector<std::string> plain = exportWithout(checksums);
  const TabletRun filtered = exportWithTablet(rate.dropFrame, checksums);
  EXPECT_EQ(exportDifference(filtered.decoded, expectedTimecodes(rate, patternFrames), filtered.xruns), "");
  EXPECT_EQ(plain.size(), static_cast<std::size_t>(patternFrames));
  EXPECT_EQ(filtered.checksums, plain);
  std::remove(pattern.c_str());
}

// A project as Kdenlive writes it, with an effect on a clip after a blank (counting from the
// clip's start) and one on the timeline (counting the timeline's frames): both play at once,
// from the clip's first frame on. The tablet follows the clip's, which MLT renders first, in
// order, and leaves the timeline's out rather than mixing the two.
std::string makeTwoEffectProject(const Rate& rate, const std::string& pattern, int blank) {
  const std::string path = tempPath("project") + ".mlt";
  const auto filter = [&] {
    return std::string("<filter><property name=\"mlt_service\">frei0r.skrivo_timecode</property>"
                       "<property name=\"Timecode Start\">") +
           rate.start + "</property><property name=\"Drop-Frame\">" + (rate.dropFrame ? "1" : "0") +
           "</property></filter>";
  };
  std::ofstream(path) << "<?xml version=\"1.0\"?>\n<mlt><producer id=\"clip\"><property name=\"resource\">"
                      << pattern << "</property></producer><playlist id=\"track\"><blank length=\"" << blank
                      << "\"/><entry producer=\"clip\" in=\"0\" out=\"" << patternFrames - 1 << "\">" << filter()
                      << "</entry></playlist><tractor id=\"timeline\"><track producer=\"track\"/>" << filter()
                      << "</tractor></mlt>\n";
  return path;
}

TEST_F(FilterHost, TwoInstancesPlayingAtOnceSendOneOrderedStream) {
  const Rate& rate = rates[1];
  constexpr int blank = 30;
  const std::string pattern = makePattern(rate, patternFrames);
  const std::string project = makeTwoEffectProject(rate, pattern, blank);
  const TabletRun run = exportWithTablet(rate.dropFrame, [&](bool) { return meltChecksums(rate, {project}); });
  EXPECT_EQ(exportDifference(run.decoded, expectedTimecodes(rate, patternFrames), run.xruns), "");
  EXPECT_EQ(run.checksums.size(), static_cast<std::size_t>(blank + patternFrames));
  std::remove(project.c_str());
  std::remove(pattern.c_str());
}

// Played in real time on a display, as a user plays in Kdenlive or Shotcut, with
// one render thread, with four that render frames out of order (an instance each),
// and with the filter rendered in four slices at once (threads=4: one instance, four
// updates of each frame on four threads). A negative real_time keeps melt from dropping
// frames when it falls behind: a frame melt drops never reaches the filter, so only then
// is every frame the filter's to send, once.
TEST_F(FilterHost, MeltPlayingInRealTimeSendsEveryFrameInOrder) {
  const testservices::PrivateXServer display;
  setenv("DISPLAY", display.display().c_str(), 1);
  const Rate& rate = rates[2];
  constexpr int frames = 90;
  const std::string pattern = makePattern(rate, frames);
  struct Play {
    const char* threads;
    std::vector<std::string> filter;
  };
  const Play plays[] = {
      {"real_time=-1", meltFilter(rate)},
      {"real_time=-4", meltFilter(rate)},
      {"real_time=-1", meltFilter(rate, "-attach", {"threads=4"})},
  };
  for (const Play& play : plays) {
    SCOPED_TRACE(std::string(play.threads) + " " + play.filter.back());
    Monitor monitor(MONITOR_PATH, rate.dropFrame);
    ASSERT_TRUE(monitor.ready());
    std::vector<std::string> timeline{pattern};
    timeline.insert(timeline.end(), play.filter.begin(), play.filter.end());
    testservices::runAndRead(
        meltPlay(rate, timeline, {"-consumer", "sdl2", play.threads, "audio_off=1", "terminate_on_pause=1"}), 120s);
    const std::vector<std::string> decoded = monitor.decoded();
    EXPECT_EQ(differenceFrom(decoded, expectedTimecodes(rate, frames), monitor.xruns()), "");
  }
  std::remove(pattern.c_str());
}

} // namespace
