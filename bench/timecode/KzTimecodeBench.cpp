// The per-frame conversions of the render against snprintf of the same four
// fields, measured in the same run. Target: each at most 0.1 x the baseline.
#include "timecode/KzTimecode.h"

#include "bench/common/Targets.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cinttypes>
#include <cstdio>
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

// Each conversion against snprintf, per call, from the same run.
const bool checked = [] {
  bench::onFinish([](const bench::Runs& runs) {
    const double baseline = runs.cpuSeconds("snprintfBaseline");
    for (const char* name : {"timecodeFromFrameCount", "frameCountFromTimecode"}) {
      const double ours = runs.cpuSeconds(name);
      bench::expect(std::string(name) + " per call vs snprintf", ours * 1e9, baseline * 1e9, ours / baseline,
                    bench::Bound::atMost, targetRatio, "ns");
    }
  });
  return true;
}();

} // namespace
