#pragma once
// Timing one step at a time, for the benchmarks that sample a step alone after a gap and
// compare medians, which a shared machine's outliers move less than means.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <thread>
#include <vector>

namespace bench {

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

inline double nanosecondsOf(const std::function<void()>& step) {
  const auto started = std::chrono::steady_clock::now();
  step();
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - started).count();
}

// Each step timed alone, `spacing` after the one before, the steps taking turns for `rounds`
// rounds: the nanoseconds of each step's samples, in the steps' order. So every step finds the
// caches as a player's thread finds them a frame after the last.
inline std::vector<std::vector<double>> nanosecondsInTurns(std::span<const std::function<void()>> steps, int rounds,
                                                           std::chrono::steady_clock::duration spacing) {
  std::vector<std::vector<double>> times(steps.size());
  auto next = std::chrono::steady_clock::now();
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t step = 0; step < steps.size(); ++step) {
      next += spacing;
      std::this_thread::sleep_until(next);
      times[step].push_back(nanosecondsOf(steps[step]));
    }
  }
  return times;
}

// Writes a buffer larger than the last-level cache, so that what is timed next comes from
// memory.
inline void evictCaches() {
  static std::vector<uint8_t> sweep(std::size_t{96} << 20);
  static uint8_t value = 0;
  std::memset(sweep.data(), ++value, sweep.size());
  benchmark::ClobberMemory();
}

} // namespace bench
