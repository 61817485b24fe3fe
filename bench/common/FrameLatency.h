#pragma once
// For the latency benchmarks of a front end in this process: frames a frame's time apart,
// each at a random point of the cycle, timed from the front end's call to the first event
// at a JACK destination. Header only: its users link the effect's core, and with it the link,
// and benchjack.
#include "bench/common/JackProbe.h"
#include "bench/common/Targets.h"
#include "effect/SkrivoTC_SharedState.h"
#include "link/KzSkrivoPlugin.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace bench {

// Waits (up to 10 s) until the link lists `name` among the destinations, then a moment more
// for its connection to take effect.
inline void waitForLinkDestination(const std::string& name) {
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto link = skrivo::skrivoPlugin();
    const std::vector<KzMidiEndpoint> destinations =
        link ? link->midiManager()->destinations() : std::vector<KzMidiEndpoint>{};
    if (std::any_of(destinations.begin(), destinations.end(), [&](const auto& d) { return d.name == name; })) {
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  std::this_thread::sleep_for(200ms);
}

// The value below which `fraction` of the values lie; infinity for none.
inline double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) {
    return std::numeric_limits<double>::infinity();
  }
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

// Each next() waits for the next frame's time and a random point of the cycle, calls
// `newFrame` and records how long the first event took to reach the probe.
class FrameLatencies {
public:
  using Clock = std::chrono::steady_clock;
  static constexpr double lostMs = std::numeric_limits<double>::infinity();

  FrameLatencies(JackProbe& probe, Clock::duration frameTime, double periodMs)
      : probe_(probe), frameTime_(frameTime), phaseUs_(0, static_cast<int>(periodMs * 1000)) {}

  // The frame's latency in milliseconds; lostMs when none came within a second.
  double next(const std::function<void()>& newFrame) {
    next_ += frameTime_;
    std::this_thread::sleep_until(next_ + std::chrono::microseconds(phaseUs_(random_)));
    probe_.expect();
    const auto called = Clock::now();
    newFrame();
    const auto arrived = probe_.wait(called + std::chrono::seconds(1));
    const double latency = arrived ? std::chrono::duration<double, std::milli>(*arrived - called).count() : lostMs;
    latencies_.push_back(latency);
    return latency;
  }

  // The p99 against `budgetMs` and the frames lost, as figures named after `what`.
  void expectWithin(benchmark::State& state, const std::string& what, double budgetMs) const {
    const auto lost = std::count(latencies_.begin(), latencies_.end(), lostMs);
    const double p99 = percentile(latencies_, 0.99);
    state.counters["p50_ms"] = percentile(latencies_, 0.5);
    state.counters["p99_ms"] = p99;
    state.counters["lost"] = static_cast<double>(lost);
    bench::expect(what + " -> a JACK destination p99 vs one period + 0.5 ms", p99, budgetMs, p99 / budgetMs,
                  bench::Bound::atMost, 1.0, "ms");
    bench::expect(what + ": frames lost on the way to a JACK destination", static_cast<double>(lost), 0,
                  static_cast<double>(lost), bench::Bound::atMost, 0.0);
  }

private:
  JackProbe& probe_;
  Clock::duration frameTime_;
  Clock::time_point next_ = Clock::now();
  std::mt19937 random_{42};
  std::uniform_int_distribution<int> phaseUs_;
  std::vector<double> latencies_;
};

} // namespace bench
