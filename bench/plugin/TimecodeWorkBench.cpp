// The timecode work that the host's render thread pays per new frame, as the editor plays,
// against a std::thread started and detached (the design it replaced), over a private JACK
// server with a destination on it:
// - the whole of it: Render of a new frame and its EndFrame (the frame's timecodes worked out,
//   the offset timecode then the frame's own posted to the link), less Render of a frame
//   already shown (the picture copy alone);
// - the posts alone: the two skrivo::sendTimecode calls a new frame makes, as the render
//   makes them, with the timecodes already worked out. Each sample is taken alone after the gap a user's playback leaves: a
// frame's time at 29.97 fps, or a pause of a second, so both sides are as cold as the
// host's thread finds them; the warm figures take each sample right after an untimed run of
// the same step. Medians, since a shared machine adds outliers to either side. Beside them,
// how many distinct pages a new frame, and its two posts alone, touch after a gap.
#include "PlayingEffect.h"

#include "JackPeers.h"
#include "PrivateJackServer.h"
#include "effect/SkrivoTC_SharedState.h"

#include "bench/common/Samples.h"
#include "bench/common/Targets.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto frameTime = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1001.0 / 30000.0));
constexpr auto pause = 1s;
// After a gap the work finds its pages and caches cold, while a thread start costs much the
// same either way; warm, the work is a small part of one.
constexpr double coldLimit = 0.15;
constexpr double warmLimit = 0.05;

using bench::PlayingEffect;

// The render's two posts of a new frame, given their timecodes.
void postFrame(std::string offsetTimecode, std::string frameTimecode) {
  skrivo::sendTimecode(std::move(offsetTimecode));
  skrivo::sendTimecode(std::move(frameTimecode));
}

void startAndDetachThread() { std::thread([] {}).detach(); }

using bench::median;
using bench::nanosecondsOf;

struct Medians {
  double work;   // new frame less the same frame again
  double posts;  // the two posts of a new frame
  double thread; // a thread started and detached
};

// The timecodes are worked out before the clock starts, as the render does before it posts.
double timeTwoPosts(int number) {
  std::string offset = "01:00:10;" + std::to_string(10 + number % 20);
  std::string frame = "01:00:12;" + std::to_string(10 + number % 20);
  return nanosecondsOf([&] { postFrame(std::move(offset), std::move(frame)); });
}

// The steps take turns, one per gap, `rounds` times each; warm, each is timed right after an
// untimed run of its own.
Medians sample(PlayingEffect& effect, Clock::duration gap, int rounds, bool warm) {
  int number = 0;
  const std::function<double()> steps[] = {
      [&] { return nanosecondsOf([&] { effect.newFrame(); }); },
      [&] { return nanosecondsOf([&] { effect.sameFrame(); }); },
      [] { return nanosecondsOf(startAndDetachThread); },
      [&] { return timeTwoPosts(++number); },
  };
  std::vector<double> times[std::size(steps)];
  auto next = Clock::now();
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t step = 0; step < std::size(steps); ++step) {
      next += gap;
      std::this_thread::sleep_until(next);
      if (warm) {
        steps[step]();
      }
      times[step].push_back(steps[step]());
    }
  }
  return {median(times[0]) - median(times[1]), median(times[3]), median(times[2])};
}

void expectWithin(const std::string& figure, const Medians& medians, bool warm) {
  const double limit = warm ? warmLimit : coldLimit;
  bench::expect("timecode work per new frame vs a thread start, " + figure, medians.work, medians.thread,
                medians.work / medians.thread, bench::Bound::atMost, limit, "ns");
  bench::expect("a new frame's two posts vs a thread start, " + figure, medians.posts, medians.thread,
                medians.posts / medians.thread, bench::Bound::atMost, limit, "ns");
}

// Counts the distinct pages this process uses from one moment to the next, from the accessed
// bits the kernel keeps: "1" written to clear_refs clears them, smaps_rollup's Referenced sums
// the pages used since. Between the two, nothing of ours allocates or opens a stream, so that
// what is counted is the step and a few pages of the count itself (measured with an empty step
// and taken off).
class PageUse {
public:
  PageUse() : clearRefs_(open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC)) {}
  ~PageUse() {
    if (clearRefs_ >= 0) {
      close(clearRefs_);
    }
  }
  PageUse(const PageUse&) = delete;
  PageUse& operator=(const PageUse&) = delete;

  // The median over `rounds` of the pages `step` uses after a frame's gap; -1 when the kernel
  // does not offer the count.
  double afterAGap(const std::function<void()>& step, int rounds) {
    const double counting = medianPages([] {}, rounds);
    const double stepped = medianPages(step, rounds);
    return counting < 0 || stepped < 0 ? -1 : stepped - counting;
  }

private:
  double medianPages(const std::function<void()>& step, int rounds) {
    std::vector<double> pages;
    for (int round = 0; round < rounds; ++round) {
      std::this_thread::sleep_for(frameTime);
      if (clearRefs_ < 0 || pwrite(clearRefs_, "1", 1, 0) != 1) {
        return -1;
      }
      step();
      const double used = referencedPages();
      if (used < 0) {
        return -1;
      }
      pages.push_back(used);
    }
    return median(pages);
  }

  double referencedPages() {
    const int rollup = open("/proc/self/smaps_rollup", O_RDONLY | O_CLOEXEC);
    if (rollup < 0) {
      return -1;
    }
    const ssize_t length = read(rollup, text_.data(), text_.size() - 1);
    close(rollup);
    if (length <= 0) {
      return -1;
    }
    const std::string_view text(text_.data(), static_cast<std::size_t>(length));
    const auto at = text.find("Referenced:");
    if (at == std::string_view::npos) {
      return -1;
    }
    const double kilobytes = std::strtod(text_.data() + at + std::strlen("Referenced:"), nullptr);
    return kilobytes * 1024 / static_cast<double>(sysconf(_SC_PAGESIZE));
  }

  int clearRefs_;
  std::array<char, 8192> text_{};
};

void BM_TimecodeWorkWhilePlaying(benchmark::State& state) {
  testservices::PrivateJackServer server;
  testservices::MidiDumpPeer tablet(testservices::uniqueName("tablet"));
  PlayingEffect effect;
  std::this_thread::sleep_for(500ms); // the link's client connects to the tablet
  for (auto _ : state) {
    const Medians playingCold = sample(effect, frameTime, 75, false);
    const Medians playingWarm = sample(effect, frameTime, 75, true);
    const Medians pausedCold = sample(effect, pause, 5, false);
    const Medians pausedWarm = sample(effect, pause, 5, true);
    state.counters["playing_cold_ns"] = playingCold.work;
    state.counters["playing_cold_posts_ns"] = playingCold.posts;
    state.counters["paused_cold_ns"] = pausedCold.work;
    state.counters["thread_cold_ns"] = playingCold.thread;
    int number = 0;
    PageUse pageUse;
    state.counters["pages_new_frame_cold"] = pageUse.afterAGap([&] { effect.newFrame(); }, 25);
    state.counters["pages_two_posts_cold"] = pageUse.afterAGap([&] { timeTwoPosts(++number); }, 25);
    expectWithin("29.97 fps, both cold", playingCold, false);
    expectWithin("29.97 fps, both warm", playingWarm, true);
    expectWithin("after a 1 s pause, both cold", pausedCold, false);
    expectWithin("after a 1 s pause, both warm", pausedWarm, true);
  }
}
BENCHMARK(BM_TimecodeWorkWhilePlaying)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
