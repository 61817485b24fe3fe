// f0r_update of a new frame against one memcpy of the same frame, both from
// cold caches, frame by frame in turn; the figure compares the medians, since
// a shared machine adds outliers to either side. ratio = update / memcpy.
#include "bench/common/Targets.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <frei0r.h>
}

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr double limit = 1.05;

double medianOf(std::vector<double> values) {
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// Writes a buffer larger than the last-level cache, so that both pictures come from memory.
void evictCaches() {
  static std::vector<uint8_t> sweep(std::size_t{96} << 20);
  static uint8_t value = 0;
  std::memset(sweep.data(), ++value, sweep.size());
  benchmark::ClobberMemory();
}

void BM_UpdateAgainstMemcpy(benchmark::State& state) {
  const auto width = static_cast<unsigned>(state.range(0));
  const auto height = static_cast<unsigned>(state.range(1));
  const std::size_t pixels = std::size_t{width} * height;
  f0r_init();
  f0r_instance_t instance = f0r_construct(width, height);
  std::vector<uint32_t> in(pixels, 0x5A5A5A5A), out(pixels), memcpyIn(pixels, 0x5A5A5A5A), memcpyOut(pixels);
  std::vector<double> updateSeconds, memcpySeconds;
  int frame = 0;
  for (auto _ : state) {
    evictCaches();
    const auto started = Clock::now();
    f0r_update(instance, frame++ * 1001.0 / 30000.0, in.data(), out.data());
    benchmark::ClobberMemory();
    updateSeconds.push_back(std::chrono::duration<double>(Clock::now() - started).count());
    evictCaches();
    const auto copying = Clock::now();
    std::memcpy(memcpyOut.data(), memcpyIn.data(), pixels * sizeof(uint32_t));
    benchmark::ClobberMemory();
    memcpySeconds.push_back(std::chrono::duration<double>(Clock::now() - copying).count());
  }
  f0r_destruct(instance);
  f0r_deinit();
  const double update = medianOf(updateSeconds);
  const double memcpy = medianOf(memcpySeconds);
  state.counters["ratio"] = update / memcpy;
  bench::expect("f0r_update " + std::to_string(width) + "x" + std::to_string(height) +
                    ", median new frame vs one memcpy",
                update * 1e3, memcpy * 1e3, update / memcpy, bench::Bound::atMost, limit, "ms");
}
BENCHMARK(BM_UpdateAgainstMemcpy)
    ->ArgNames({"width", "height"})
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Iterations(60)
    ->Unit(benchmark::kMillisecond);

} // namespace
