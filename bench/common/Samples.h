#pragma once
// Timing one step at a time, for the benchmarks that sample a step alone after a gap and
// compare medians, which a shared machine's outliers move less than means.
#include <algorithm>
#include <chrono>
#include <functional>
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

} // namespace bench
