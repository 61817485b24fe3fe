// The per-frame conversions of the render against snprintf of the same four
// fields, measured in the same run. Target: each at most 0.1 x the baseline.
#include "timecode/KzTimecode.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cinttypes>
#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int64_t timebase = 30;
constexpr double targetRatio = 0.1;
// Counts spread over a drop-frame day (2589408 frames at 29.97), so that every
// field and the minute boundaries change from call to call.
constexpr std::size_t sampleCount = 1024;
constexpr int64_t sampleStep = 2589408 / sampleCount + 7;

struct Fields {
  int64_t hours;
  int64_t minutes;
  int64_t seconds;
  int64_t frames;
};

const std::vector<std::string>& sampleTimecodes() {
  static const std::vector<std::string> timecodes = [] {
    std::vector<std::string> result;
    for (std::size_t i = 0; i < sampleCount; ++i) {
      result.push_back(KzTimecode::timecodeFromFrameCount(static_cast<int64_t>(i) * sampleStep, timebase, true, true, 0));
    }
    return result;
  }();
  return timecodes;
}

const std::vector<Fields>& sampleFields() {
  static const std::vector<Fields> fields = [] {
    std::vector<Fields> result;
    for (const std::string& timecode : sampleTimecodes()) {
      Fields f{};
      std::sscanf(timecode.c_str(), "%" SCNd64 ":%" SCNd64 ":%" SCNd64 ";%" SCNd64, &f.hours, &f.minutes, &f.seconds,
                  &f.frames);
      result.push_back(f);
    }
    return result;
  }();
  return fields;
}

void snprintfBaseline(benchmark::State& state) {
  const std::vector<Fields>& fields = sampleFields();
  std::size_t i = 0;
  for (auto _ : state) {
    const Fields& f = fields[i++ % sampleCount];
    char text[64];
    const int length = std::snprintf(text, sizeof text, "%02" PRId64 ":%02" PRId64 ":%02" PRId64 ";%02" PRId64, f.hours,
                                     f.minutes, f.seconds, f.frames);
    std::string timecode(text, static_cast<std::size_t>(length));
    benchmark::DoNotOptimize(timecode);
  }
}

void timecodeFromFrameCount(benchmark::State& state) {
  int64_t count = 0;
  for (auto _ : state) {
    std::string timecode = KzTimecode::timecodeFromFrameCount(count, timebase, true, true, 0);
    benchmark::DoNotOptimize(timecode);
    count = (count + sampleStep) % 2589408;
  }
}

void frameCountFromTimecode(benchmark::State& state) {
  const std::vector<std::string>& timecodes = sampleTimecodes();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(KzTimecode::frameCountFromTimecode(timecodes[i++ % sampleCount], timebase, true, true, 0));
  }
}

BENCHMARK(snprintfBaseline);
BENCHMARK(timecodeFromFrameCount);
BENCHMARK(frameCountFromTimecode);

// Keeps the time per call of each benchmark for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      nanoseconds_[run.benchmark_name()] = run.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Prints each ratio to the baseline; false when one misses the target.
  bool reportRatios() const {
    const auto baseline = nanoseconds_.find("snprintfBaseline");
    if (baseline == nanoseconds_.end()) {
      return true;
    }
    bool met = true;
    for (const auto& [name, nanoseconds] : nanoseconds_) {
      if (name == baseline->first) {
        continue;
      }
      const double ratio = nanoseconds / baseline->second;
      const bool ok = ratio <= targetRatio;
      met = met && ok;
      std::cout << name << ": " << nanoseconds << " ns, " << ratio << " x snprintf (" << baseline->second
                << " ns), target " << targetRatio << ": " << (ok ? "met" : "MISSED") << '\n';
    }
    return met;
  }

private:
  std::map<std::string, double> nanoseconds_;
};

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return reporter.reportRatios() ? 0 : 1;
}
