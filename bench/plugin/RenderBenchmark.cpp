// The effect's render of a large picture against one thread's memcpy of the
// same rows, measured in the same run with both sides cold, as a frame the
// editor has just decoded is.

#include "PlainScene.h"

#include "acf/ACFPtr.h"
#include "MidiTestDouble.h"
#include "platform/Processors.h"
#include "plugin/SkrivoTC_Effect.h"
#include "plugin/SkrivoTC_Identifiers.h"
#include "effect/SkrivoTC_SharedState.h"

#include "bench/common/Targets.h"

#include <benchmark/benchmark.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>

ACFRESULT bench::PlainScene::EffectContext::GetParameter(const _acfUID& parameterID, const _acfUID&, void** ppOut) {
  if (parameterID == PARAMETER_TCStart_GUID) {
    *ppOut = &scene.start;
  } else if (parameterID == PARAMETER_DropFrame_GUID) {
    *ppOut = &scene.dropFrame;
  } else {
    *ppOut = &scene.offset;
  }
  return ACF_OK;
}

namespace {

using Clock = std::chrono::steady_clock;

struct PlainHost final : bench::Plain<IACFUnknown> {};

// One effect object over an in-process MIDI service, so that the link connects
// and every timecode the render sends goes out through it.
class BenchEffect {
public:
  BenchEffect() : midi_(std::make_shared<skrivotest::TestMidiService>()) {
    skrivo::useMidiService(midi_);
    void* effect = nullptr;
    CSkrivoTC_Effect::ACFCreate(&host_, nullptr, IID_IAVXEffect, &effect);
    effect_ = ACFPtr<IAVXEffect>::attach(static_cast<IAVXEffect*>(effect));
  }
  ~BenchEffect() {
    effect_.reset();
    skrivo::useMidiService(nullptr);
  }
  IAVXEffect& operator*() { return *effect_; }

private:
  PlainHost host_;
  std::shared_ptr<skrivotest::TestMidiService> midi_;
  ACFPtr<IAVXEffect> effect_;
};

// Takes a picture's bytes out of every cache level, so that the copy after it
// starts cold, whatever the size of the caches. Elsewhere than on x86 both
// sides start as the previous copies left them, which for pictures of 4K and
// more is mostly out of cache as well.
void evict(const bench::PlainImage& image) {
#if defined(__x86_64__) || defined(__i386__)
  constexpr std::size_t lineBytes = 64;
  for (std::size_t at = 0; at < image.pixels.size(); at += lineBytes) {
    _mm_clflush(image.pixels.data() + at);
  }
  _mm_mfence();
#else
  benchmark::DoNotOptimize(image.pixels.data());
#endif
}

void evict(const bench::PlainImage& out, const bench::PlainImage& in) {
  evict(out);
  evict(in);
}

double secondsOf(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

void copyRows(bench::PlainImage& out, bench::PlainImage& in) {
  for (uint32_t row = 0; row < in.height; ++row) {
    std::memcpy(out.GetRowAddress(row, 0), in.GetRowAddress(row, 0), std::size_t{in.width} * 4);
  }
}

struct Layout {
  const char* name;
  std::array<int32_t, 4> offsets;
  bool wholePixels;
};
constexpr auto layouts = std::to_array<Layout>({
    {"whole pixels", {0, 1, 2, 3}, true},
    {"byte 3 unnamed", {0, 1, 2, 2}, false},
});

// The copy on 4 CPUs or more must take what several threads give; on fewer it
// must at least not lose against one. A layout that is no permutation reads
// the output as well as the input, so it is held to less.
struct Target {
  double limit;
  std::string cpus;
};
Target targetFor(const Layout& layout) {
  const bool fourOrMore = platform::processors::usableCount() >= 4;
  const std::string cpus = fourOrMore ? "4+ CPUs" : "<4 CPUs";
  if (!layout.wholePixels) {
    return {0.8, cpus};
  }
  return {fourOrMore ? 1.5 : 0.95, cpus};
}

double medianOf(std::vector<double> values) {
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// Render of a new frame against memcpy of the same rows on its own pictures,
// each from cold caches, frame by frame in turn. The figure compares the
// median frames: on a shared machine a copy thread that another process holds
// off for a time slice makes one frame slow, not the copy's usual speed.
// ratio = memcpy time / render time.
void BM_CopyAgainstMemcpy(benchmark::State& state) {
  const auto width = static_cast<uint32_t>(state.range(0));
  const auto height = static_cast<uint32_t>(state.range(1));
  const Layout& layout = layouts.at(static_cast<std::size_t>(state.range(2)));
  BenchEffect effect;
  bench::PlainScene scene(width, height);
  scene.format.offsets = layout.offsets;
  bench::PlainImage memcpyIn(width, height, scene.format), memcpyOut(width, height, scene.format);
  std::memset(scene.inputImage.pixels.data(), 0x5A, scene.inputImage.pixels.size());
  std::memset(memcpyIn.pixels.data(), 0x5A, memcpyIn.pixels.size());
  std::vector<double> renderSeconds, memcpySeconds;
  int32_t frame = 0;
  for (auto _ : state) {
    evict(scene.outputImage, scene.inputImage);
    const auto started = Clock::now();
    benchmark::DoNotOptimize(scene.render(*effect, frame++));
    renderSeconds.push_back(secondsOf(Clock::now() - started));
    evict(memcpyOut, memcpyIn);
    const auto copying = Clock::now();
    copyRows(memcpyOut, memcpyIn);
    benchmark::ClobberMemory();
    memcpySeconds.push_back(secondsOf(Clock::now() - copying));
  }
  const double render = medianOf(renderSeconds);
  const double memcpy = medianOf(memcpySeconds);
  const auto bytes = static_cast<double>(scene.inputImage.pixels.size());
  state.counters["render_GBps"] = bytes / render / 1e9;
  state.counters["memcpy_GBps"] = bytes / memcpy / 1e9;
  state.counters["ratio"] = memcpy / render;
  const Target target = targetFor(layout);
  bench::expect("copy " + std::to_string(width) + "x" + std::to_string(height) + ", " + layout.name +
                    ", median frame vs 1-thread memcpy, " + target.cpus,
                render * 1e3, memcpy * 1e3, memcpy / render, bench::Bound::atLeast, target.limit, "ms");
}
BENCHMARK(BM_CopyAgainstMemcpy)
    ->ArgNames({"width", "height", "layout"})
    ->ArgsProduct({{3840}, {2160}, {0, 1}})
    ->ArgsProduct({{7680}, {4320}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

} // namespace
