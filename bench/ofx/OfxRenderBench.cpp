// The render of a new frame against one memcpy of the same image, both from
// cold caches, frame by frame in turn, at 1080p and 4K, 8-bit and float RGBA;
// the figure compares the medians, since a shared machine adds outliers to
// either side. ratio = render / memcpy.
#include "PlayingOfxEffect.h"
#include "PrivateJackServer.h"

#include "bench/common/Samples.h"
#include "bench/common/Targets.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr double limit = 1.05;

void BM_RenderAgainstMemcpy(benchmark::State& state) {
  const auto width = static_cast<int>(state.range(0));
  const auto height = static_cast<int>(state.range(1));
  const bool floats = state.range(2) != 0;
  setenv("SKRIVO_NO_UPDATE_CHECK", "1", 1);
  testservices::PrivateJackServer server;
  skrivotest::TestHost host;
  const std::size_t pixelBytes = floats ? 16 : 4;
  std::vector<double> renderSeconds, memcpySeconds;
  {
    bench::PlayingOfxEffect effect(host, {0, 0, width, height}, floats ? kOfxBitDepthFloat : kOfxBitDepthByte,
                                   pixelBytes);
    const std::size_t bytes = effect.source().bytes.size();
    std::vector<uint8_t> memcpyIn(bytes, 0x5A), memcpyOut(bytes);
    for (auto _ : state) {
      bench::evictCaches();
      const auto started = Clock::now();
      effect.newFrame();
      benchmark::ClobberMemory();
      renderSeconds.push_back(std::chrono::duration<double>(Clock::now() - started).count());
      bench::evictCaches();
      const auto copying = Clock::now();
      std::memcpy(memcpyOut.data(), memcpyIn.data(), bytes);
      benchmark::ClobberMemory();
      memcpySeconds.push_back(std::chrono::duration<double>(Clock::now() - copying).count());
    }
    if (effect.output().pixels() != effect.source().pixels()) {
      state.SkipWithError("the render changed the picture");
    }
  }
  const double render = bench::median(renderSeconds);
  const double memcpy = bench::median(memcpySeconds);
  state.counters["ratio"] = render / memcpy;
  bench::expect("OpenFX render " + std::to_string(width) + "x" + std::to_string(height) +
                    (floats ? " float" : " 8-bit") + " RGBA, median new frame vs one memcpy",
                render * 1e3, memcpy * 1e3, render / memcpy, bench::Bound::atMost, limit, "ms");
}
BENCHMARK(BM_RenderAgainstMemcpy)
    ->ArgNames({"width", "height", "float"})
    ->Args({1920, 1080, 0})
    ->Args({3840, 2160, 0})
    ->Args({1920, 1080, 1})
    ->Args({3840, 2160, 1})
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);

} // namespace
