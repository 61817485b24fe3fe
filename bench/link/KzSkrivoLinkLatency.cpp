// Latency from a post (the render's path) to the bytes at every JACK destination, against
// the JACK period. A private server (dummy driver, 256 frames at 48 kHz, real-time threads as
// JACK runs by default, where the system allows them) and probe clients of this process whose
// process callbacks stamp the arrival of the first event after a post.
// A post that does not reach every probe within a second is lost: it counts as a failure,
// and as an endless latency in the percentiles, never as no time at all.
#include "PrivateJackServer.h"
#include "link/KzSkrivoPlugin.h"

#include "bench/common/JackProbe.h"
#include "bench/common/Targets.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr double periodFrames = 256;
constexpr double sampleRate = 48000;
constexpr double periodMs = periodFrames / sampleRate * 1000.0;
constexpr double budgetMs = periodMs + 0.5; // the target: one period plus 0.5 ms
constexpr auto arrivalTimeout = std::chrono::seconds(1);
constexpr double lostMs = std::numeric_limits<double>::infinity();

using Probe = bench::JackProbe;

bool listsAll(const KzSkrivoPlugin& link, const std::vector<std::unique_ptr<Probe>>& probes) {
  const auto destinations = link.midiManager()->destinations();
  return std::all_of(probes.begin(), probes.end(), [&](const auto& probe) {
    return std::any_of(destinations.begin(), destinations.end(),
                       [&](const auto& destination) { return destination.name == probe->name(); });
  });
}

double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) {
    return lostMs;
  }
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

// The time until the bytes are at every destination; lost when one did not get them.
double latencyMs(const std::vector<std::unique_ptr<Probe>>& probes, Clock::time_point posted) {
  double latest = 0;
  for (const auto& probe : probes) {
    const auto arrived = probe->wait(posted + arrivalTimeout);
    if (!arrived) {
      return lostMs;
    }
    latest = std::max(latest, std::chrono::duration<double, std::milli>(*arrived - posted).count());
  }
  return latest;
}

void report(benchmark::State& state, const std::vector<double>& latencies) {
  const auto destinations = std::to_string(state.range(0));
  const auto lost = std::count(latencies.begin(), latencies.end(), lostMs);
  const double p99 = percentile(latencies, 0.99);
  state.counters["period_ms"] = periodMs;
  state.counters["p50_ms"] = percentile(latencies, 0.5);
  state.counters["p99_ms"] = p99;
  state.counters["lost"] = static_cast<double>(lost);
  bench::expect("post -> " + destinations + " JACK destination(s) p99 vs one period + 0.5 ms", p99, budgetMs,
                p99 / budgetMs, bench::Bound::atMost, 1.0, "ms");
  bench::expect("posts lost on the way to " + destinations + " JACK destination(s)", static_cast<double>(lost), 0,
                static_cast<double>(lost), bench::Bound::atMost, 0.0);
}

void BM_SendTimecodeToJackDestinations(benchmark::State& state) {
  testservices::PrivateJackServer server(testservices::PrivateJackServer::Scheduling::realtime);
  std::vector<std::unique_ptr<Probe>> probes;
  for (int probe = 0; probe < state.range(0); ++probe) {
    probes.push_back(std::make_unique<Probe>("latency-probe-" + std::to_string(probe)));
  }
  const auto link = std::make_shared<KzSkrivoPlugin>();
  link->connect();
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!listsAll(*link, probes) && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Lets the output's connections to every probe take effect before timing starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Posts come at random points of the cycle, or they would lock onto its phase.
  std::mt19937 random(42);
  std::uniform_int_distribution<int> phaseUs(0, static_cast<int>(periodMs * 1000));
  std::vector<double> latencies;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::microseconds(phaseUs(random)));
    for (const auto& probe : probes) {
      probe->expect();
    }
    const auto posted = Clock::now();
    link->sendTimecode("01:00:30;25");
    const double latency = latencyMs(probes, posted);
    latencies.push_back(latency);
    state.SetIterationTime(latency == lostMs ? 1.0 : latency / 1000.0);
  }
  report(state, latencies);
}

BENCHMARK(BM_SendTimecodeToJackDestinations)
    ->Arg(1)
    ->Arg(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(400);

} // namespace
