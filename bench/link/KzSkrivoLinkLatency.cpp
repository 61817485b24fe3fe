// Latency from sendTimecode to the bytes at a JACK destination, against the JACK period.
// A private server (dummy driver, 256 frames at 48 kHz) and a probe client of this process
// whose process callback stamps the arrival of the first event after each send.
#include "PrivateJackServer.h"
#include "link/KzSkrivoPlugin.h"

#include "bench/common/Targets.h"

#include <benchmark/benchmark.h>
#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr double periodFrames = 256;
constexpr double sampleRate = 48000;
constexpr double periodMs = periodFrames / sampleRate * 1000.0;
constexpr double budgetMs = periodMs + 1.0; // the target: one period plus 1 ms
constexpr auto arrivalTimeout = std::chrono::seconds(1);
constexpr const char* probeName = "latency-probe";

// A JACK destination that notes when events arrive.
class Probe {
public:
  Probe() {
    client_ = jack_client_open(probeName, JackNoStartServer, nullptr);
    if (client_ == nullptr) {
      throw std::runtime_error("cannot open the probe client");
    }
    port_ = jack_port_register(client_, "input", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client_, process, this);
    jack_activate(client_);
  }
  ~Probe() {
    jack_deactivate(client_);
    jack_client_close(client_);
  }

  void expect() { arrival_.store(0); }
  // The arrival time of the first event since expect(), or none when it did not come.
  std::optional<Clock::time_point> wait() const {
    const auto deadline = Clock::now() + arrivalTimeout;
    while (Clock::now() < deadline) {
      if (const auto stamp = arrival_.load(); stamp != 0) {
        return Clock::time_point(Clock::duration(stamp));
      }
      std::this_thread::yield();
    }
    return std::nullopt;
  }

private:
  static int process(jack_nframes_t frames, void* self) {
    auto& probe = *static_cast<Probe*>(self);
    void* buffer = jack_port_get_buffer(probe.port_, frames);
    if (jack_midi_get_event_count(buffer) > 0) {
      Clock::rep none = 0;
      probe.arrival_.compare_exchange_strong(none, Clock::now().time_since_epoch().count());
    }
    return 0;
  }

  jack_client_t* client_ = nullptr;
  jack_port_t* port_ = nullptr;
  std::atomic<Clock::rep> arrival_{0};
};

bool listsProbe(const KzSkrivoPlugin& link) {
  const auto destinations = link.midiManager()->destinations();
  return std::any_of(destinations.begin(), destinations.end(),
                     [](const auto& destination) { return destination.name == probeName; });
}

double percentile(std::vector<double> sorted, double fraction) {
  if (sorted.empty()) {
    return 0;
  }
  std::sort(sorted.begin(), sorted.end());
  return sorted[static_cast<std::size_t>(fraction * static_cast<double>(sorted.size() - 1))];
}

// The target holds when the *_over_budget figures are at most 1: latency against one
// period + 1 ms. The worst case includes the scheduler's outliers on a shared machine.
void report(benchmark::State& state, const std::vector<double>& latenciesMs, std::int64_t lost) {
  state.counters["period_ms"] = periodMs;
  state.counters["p50_ms"] = percentile(latenciesMs, 0.5);
  state.counters["p99_ms"] = percentile(latenciesMs, 0.99);
  state.counters["max_ms"] = percentile(latenciesMs, 1.0);
  state.counters["p50_over_period"] = percentile(latenciesMs, 0.5) / periodMs;
  state.counters["p99_over_budget"] = percentile(latenciesMs, 0.99) / budgetMs;
  state.counters["max_over_budget"] = percentile(latenciesMs, 1.0) / budgetMs;
  state.counters["lost"] = static_cast<double>(lost);
  const double p99 = percentile(latenciesMs, 0.99);
  bench::expect("post -> JACK destination p99 vs one period + 1 ms", p99, budgetMs, p99 / budgetMs,
                bench::Bound::atMost, 1.0, "ms");
  bench::expect("sends lost on the way to a JACK destination", static_cast<double>(lost), 0, static_cast<double>(lost),
                bench::Bound::atMost, 0.0);
}

void BM_SendTimecodeToJackDestination(benchmark::State& state) {
  testservices::PrivateJackServer server;
  Probe probe;
  const auto link = std::make_shared<KzSkrivoPlugin>();
  link->connect();
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!listsProbe(*link) && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Sends start at random points of the cycle, or they would lock onto its phase.
  std::mt19937 random(42);
  std::uniform_int_distribution<int> phaseUs(0, static_cast<int>(periodMs * 1000));
  std::vector<double> latenciesMs;
  std::int64_t lost = 0;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::microseconds(phaseUs(random)));
    probe.expect();
    const auto sent = Clock::now();
    link->sendTimecode("01:00:30;25");
    const auto arrived = probe.wait();
    if (!arrived) {
      ++lost;
      state.SetIterationTime(0);
      continue;
    }
    const double latencyMs = std::chrono::duration<double, std::milli>(*arrived - sent).count();
    latenciesMs.push_back(latencyMs);
    state.SetIterationTime(latencyMs / 1000.0);
  }
  report(state, latenciesMs, lost);
}

BENCHMARK(BM_SendTimecodeToJackDestination)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(400);

} // namespace

