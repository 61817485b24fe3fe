// What posting a timecode costs the caller, against starting a thread (what a detached
// sender thread per send would cost). Target: a post costs at most 0.15 of a thread start.
#include "link/KzSkrivoPlugin.h"
#include "platform/MidiTestDouble.h"

#include "bench/common/Targets.h"

#include <benchmark/benchmark.h>

#include <thread>

namespace {

void BM_PostTimecode(benchmark::State& state) {
  const auto service = std::make_shared<platform::midi::TestMidiService>();
  service->addDestination("Skrivo");
  const auto link = std::make_shared<KzSkrivoPlugin>(service);
  link->connect();
  for (auto _ : state) {
    link->postTimecode("01:00:30;25");
  }
  state.counters["dropped"] = static_cast<double>(link->droppedTimecodeCount());
}
BENCHMARK(BM_PostTimecode);

void BM_StartThread(benchmark::State& state) {
  for (auto _ : state) {
    std::thread thread([] {});
    thread.join();
  }
}
BENCHMARK(BM_StartThread);

const bool checked = [] {
  bench::onFinish([](const bench::Runs& runs) {
    const double post = runs.realSeconds("BM_PostTimecode");
    const double thread = runs.realSeconds("BM_StartThread");
    bench::expect("postTimecode vs a thread start", post * 1e9, thread * 1e9, post / thread, bench::Bound::atMost, 0.15,
                  "ns");
  });
  return true;
}();

} // namespace
