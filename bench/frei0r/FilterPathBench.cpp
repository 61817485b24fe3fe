// The frei0r filter's path for a new frame, over a private JACK server:
// - the timecode work that the host's thread pays per new frame, as a player
//   plays at 29.97 fps, beside the module's in the same run, each against a
//   std::thread started and detached (the module's baseline and target):
//   f0r_update of a new frame less f0r_update of an instance that sends
//   nothing (a frame rate of 0: the picture copy alone), with the rate set
//   and with it found from the host's times (auto), and the module's
//   Render and EndFrame of a new frame less Render of the frame shown. Each
//   sample is taken alone after a frame's time, so every side is as cold as a
//   player's thread finds it; the steps take turns, and the figures compare
//   medians, since a shared machine adds outliers to either side.
// - the latency from the f0r_update call to the first digit at a JACK
//   destination, frames of a play under way a frame's time apart, at random
//   points of the cycle. A frame that does not arrive within a second is lost:
//   a failure, and an endless latency in the percentiles.
#include "JackPeers.h"
#include "PlayingEffect.h"
#include "PrivateJackServer.h"
#include "effect/SkrivoTC_SharedState.h"
#include "link/KzSkrivoPlugin.h"

#include "bench/common/JackProbe.h"
#include "bench/common/Samples.h"
#include "bench/common/Targets.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <frei0r.h>
}

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto frameTime = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1001.0 / 30000.0));
constexpr double periodMs = 256.0 / 48000.0 * 1000.0;
constexpr double budgetMs = periodMs + 0.5; // one period plus 0.5 ms
constexpr double lostMs = std::numeric_limits<double>::infinity();
// The module's own target for its cold timecode work; the two are medians a few
// microseconds apart, so each is held against the same thread start rather than the
// other, which their noise would decide.
constexpr double moduleLimit = 0.15;
constexpr int textStart = 0, switchDropFrame = 1, textRate = 3, textTimeUnit = 4; // the filter's parameter indices

using bench::median;
using bench::nanosecondsOf;

void setText(f0r_instance_t instance, int index, const char* text) { f0r_set_param_value(instance, &text, index); }

// A filter instance playing 29.97 drop-frame from 01:00:00;00, a frame at a time.
class PlayingFilter {
public:
  explicit PlayingFilter(const char* rate = "30000/1001", const char* timeUnit = "seconds")
      : instance_(f0r_construct(16, 16)) {
    setText(instance_, textStart, "01:00:00;00");
    double on = 1.0;
    f0r_set_param_value(instance_, &on, switchDropFrame);
    setText(instance_, textRate, rate);
    setText(instance_, textTimeUnit, timeUnit);
  }
  ~PlayingFilter() { f0r_destruct(instance_); }
  PlayingFilter(const PlayingFilter&) = delete;
  PlayingFilter& operator=(const PlayingFilter&) = delete;

  void newFrame() {
    ++frame_;
    f0r_update(instance_, frame_ * 1001.0 / 30000.0, in_.data(), out_.data());
  }

private:
  f0r_instance_t instance_;
  int frame_ = 0;
  std::array<uint32_t, 16 * 16> in_{}, out_{};
};

using PlayingModule = bench::PlayingEffect;

// Waits until the process's link lists `name` among the destinations, then a moment more
// for its connection to take effect.
void waitForDestination(const std::string& name) {
  const auto deadline = Clock::now() + 10s;
  while (Clock::now() < deadline) {
    const auto link = skrivo::skrivoPlugin();
    const std::vector<KzMidiEndpoint> destinations = link ? link->midiManager()->destinations() : std::vector<KzMidiEndpoint>{};
    if (std::any_of(destinations.begin(), destinations.end(), [&](const auto& d) { return d.name == name; })) {
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  std::this_thread::sleep_for(200ms);
}

struct WorkFigures {
  double filter; // the filter's timecode work per new frame
  double module;
  double thread;
};

// One filter playing beside the copy-only one and the module, each step a frame's time
// after the last, in turn.
WorkFigures measureWork(PlayingFilter& filter, PlayingFilter& copyOnly, PlayingModule& module) {
  const std::function<void()> steps[] = {
      [&] { filter.newFrame(); },
      [&] { copyOnly.newFrame(); },
      [&] { module.newFrame(); },
      [&] { module.sameFrame(); },
      [] { std::thread([] {}).detach(); },
  };
  std::vector<double> times[std::size(steps)];
  auto next = Clock::now();
  for (int round = 0; round < 75; ++round) {
    for (std::size_t step = 0; step < std::size(steps); ++step) {
      next += frameTime;
      std::this_thread::sleep_until(next);
      times[step].push_back(nanosecondsOf(steps[step]));
    }
  }
  return {median(times[0]) - median(times[1]), median(times[2]) - median(times[3]), median(times[4])};
}

// The filter with its rate set, then, in a play of its own, with the rate and unit found
// from the host's times (auto): in one play the instances would share what the process
// finds and orders, and the second of them would pay for less.
void BM_FilterTimecodeWorkAgainstTheModule(benchmark::State& state) {
  testservices::PrivateJackServer server;
  testservices::MidiDumpPeer tablet(testservices::uniqueName("tablet"));
  f0r_init();
  {
    PlayingFilter copyOnly("0"); // sends nothing: the picture copy alone
    PlayingModule module;
    waitForDestination(tablet.name());
    for (auto _ : state) {
      WorkFigures set{};
      {
        PlayingFilter filter;
        set = measureWork(filter, copyOnly, module);
      }
      // Half a second apart, so that the second play is a clock of its own.
      std::this_thread::sleep_for(600ms);
      WorkFigures found{};
      {
        PlayingFilter filter("auto", "auto");
        found = measureWork(filter, copyOnly, module);
      }
      state.counters["filter_ns"] = set.filter;
      state.counters["filter_auto_ns"] = found.filter;
      state.counters["module_ns"] = set.module;
      state.counters["filter_to_module"] = set.filter / set.module;
      state.counters["auto_to_module"] = found.filter / found.module;
      bench::expect("frei0r timecode work per new frame vs a thread start, 29.97 fps, cold", set.filter, set.thread,
                    set.filter / set.thread, bench::Bound::atMost, moduleLimit, "ns");
      bench::expect("the module's, in the same run, vs a thread start", set.module, set.thread,
                    set.module / set.thread, bench::Bound::atMost, moduleLimit, "ns");
      bench::expect("the same with Frame Rate and Time Unit at auto, vs a thread start", found.filter, found.thread,
                    found.filter / found.thread, bench::Bound::atMost, moduleLimit, "ns");
      bench::expect("the module's beside it, vs a thread start", found.module, found.thread,
                    found.module / found.thread, bench::Bound::atMost, moduleLimit, "ns");
    }
  }
  f0r_deinit();
}
BENCHMARK(BM_FilterTimecodeWorkAgainstTheModule)->Iterations(1)->Unit(benchmark::kSecond);

double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) {
    return lostMs;
  }
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

void BM_FilterUpdateToJackDestination(benchmark::State& state) {
  testservices::PrivateJackServer server(testservices::PrivateJackServer::Scheduling::realtime);
  bench::JackProbe probe("latency-probe");
  f0r_init();
  std::vector<double> latencies;
  {
    PlayingFilter filter;
    waitForDestination(probe.name());
    // The play under way: its first frame waits for one before it (up to the order's hold),
    // and those behind it leave at the pace, by design.
    auto next = Clock::now();
    for (int frame = 0; frame < 10; ++frame) {
      next += frameTime;
      std::this_thread::sleep_until(next);
      filter.newFrame();
    }
    std::this_thread::sleep_for(200ms);
    next = Clock::now();
    // Frames a frame's time apart, as a player sends them, each at a random point of the cycle.
    std::mt19937 random(42);
    std::uniform_int_distribution<int> phaseUs(0, static_cast<int>(periodMs * 1000));
    for (auto _ : state) {
      next += frameTime;
      std::this_thread::sleep_until(next + std::chrono::microseconds(phaseUs(random)));
      probe.expect();
      const auto updated = Clock::now();
      filter.newFrame();
      const auto arrived = probe.wait(updated + 1s);
      const double latency =
          arrived ? std::chrono::duration<double, std::milli>(*arrived - updated).count() : lostMs;
      latencies.push_back(latency);
      state.SetIterationTime(latency == lostMs ? 1.0 : latency / 1000.0);
    }
  }
  f0r_deinit();
  const auto lost = std::count(latencies.begin(), latencies.end(), lostMs);
  const double p99 = percentile(latencies, 0.99);
  state.counters["p50_ms"] = percentile(latencies, 0.5);
  state.counters["p99_ms"] = p99;
  state.counters["lost"] = static_cast<double>(lost);
  bench::expect("frei0r f0r_update -> a JACK destination p99 vs one period + 0.5 ms", p99, budgetMs, p99 / budgetMs,
                bench::Bound::atMost, 1.0, "ms");
  bench::expect("frei0r frames lost on the way to a JACK destination", static_cast<double>(lost), 0,
                static_cast<double>(lost), bench::Bound::atMost, 0.0);
}
BENCHMARK(BM_FilterUpdateToJackDestination)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(300);

} // namespace
