// What posting a timecode costs the caller, against starting a thread (what a detached
// sender thread per send would cost). Target: a post costs at most 0.15 of a thread start.
#include "link/KzSkrivoPlugin.h"
#include "platform/MidiTestDouble.h"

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

} // namespace
