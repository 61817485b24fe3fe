// The effect's render against its baselines, measured in the same run:
// the picture copy against plain memcpy of the same rows, and the timecode
// work of a new frame against a thread start per frame (the design it replaced).

#include "PlainScene.h"

#include "acf/ACFPtr.h"
#include "platform/MidiTestDouble.h"
#include "plugin/SkrivoTC_Effect.h"
#include "plugin/SkrivoTC_Identifiers.h"
#include "plugin/SkrivoTC_SharedState.h"

#include "bench/common/Targets.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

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

// One effect object over an in-process MIDI service, so that the link's sender
// thread really sends every timecode posted.
class BenchEffect {
public:
  BenchEffect() : m_Midi(std::make_shared<platform::midi::TestMidiService>()) {
    skrivo::useMidiService(m_Midi);
    void* effect = nullptr;
    CSkrivoTC_Effect::ACFCreate(&m_Host, nullptr, IID_IAVXEffect, &effect);
    m_Effect = ACFPtr<IAVXEffect>::attach(static_cast<IAVXEffect*>(effect));
  }
  ~BenchEffect() {
    m_Effect.reset();
    skrivo::useMidiService(nullptr);
  }
  IAVXEffect& operator*() { return *m_Effect; }

private:
  PlainHost m_Host;
  std::shared_ptr<platform::midi::TestMidiService> m_Midi;
  ACFPtr<IAVXEffect> m_Effect;
};

double secondsOf(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

void copyRows(bench::PlainImage& out, bench::PlainImage& in) {
  for (uint32_t row = 0; row < in.height; ++row) {
    std::memcpy(out.GetRowAddress(row, 0), in.GetRowAddress(row, 0), std::size_t{in.width} * 4);
  }
}

// Render of a new frame each time against memcpy of the same rows, interleaved
// so that both see the same machine. ratio = memcpy time / render time.
void BM_RenderAgainstMemcpy(benchmark::State& state) {
  BenchEffect effect;
  bench::PlainScene scene(static_cast<uint32_t>(state.range(0)), static_cast<uint32_t>(state.range(1)));
  std::memset(scene.inputImage.pixels.data(), 0x5A, scene.inputImage.pixels.size());
  Clock::duration renderTime{}, memcpyTime{};
  int32_t frame = 0;
  for (auto _ : state) {
    const auto started = Clock::now();
    benchmark::DoNotOptimize(scene.render(*effect, frame++));
    const auto rendered = Clock::now();
    copyRows(scene.outputImage, scene.inputImage);
    benchmark::ClobberMemory();
    memcpyTime += Clock::now() - rendered;
    renderTime += rendered - started;
  }
  const double bytes = static_cast<double>(scene.inputImage.pixels.size()) * static_cast<double>(state.iterations());
  state.counters["render_GBps"] = bytes / secondsOf(renderTime) / 1e9;
  state.counters["memcpy_GBps"] = bytes / secondsOf(memcpyTime) / 1e9;
  state.counters["ratio"] = secondsOf(memcpyTime) / secondsOf(renderTime);
  const double n = static_cast<double>(state.iterations());
  bench::expect("render " + std::to_string(state.range(0)) + "x" + std::to_string(state.range(1)) +
                    ", speed vs memcpy of the rows",
                secondsOf(renderTime) / n * 1e3, secondsOf(memcpyTime) / n * 1e3,
                secondsOf(memcpyTime) / secondsOf(renderTime), bench::Bound::atLeast, 0.8, "ms");
}
BENCHMARK(BM_RenderAgainstMemcpy)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

// The timecode work on the host thread: Render of a new frame, of the same
// frame again, and one std::thread started and detached, each timed alone.
// ratio = (new - repeated) / thread start: at most 0.15 is the target.
void BM_TimecodeWorkAgainstThreadStart(benchmark::State& state) {
  BenchEffect effect;
  bench::PlainScene scene(16, 16);
  Clock::duration newTime{}, repeatedTime{}, threadTime{};
  int32_t frame = 0;
  for (auto _ : state) {
    ++frame;
    const auto started = Clock::now();
    benchmark::DoNotOptimize(scene.render(*effect, frame));
    const auto renderedNew = Clock::now();
    benchmark::DoNotOptimize(scene.render(*effect, frame));
    const auto renderedAgain = Clock::now();
    std::thread([] {}).detach();
    const auto threadStarted = Clock::now();
    newTime += renderedNew - started;
    repeatedTime += renderedAgain - renderedNew;
    threadTime += threadStarted - renderedAgain;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["new_ns"] = secondsOf(newTime) / n * 1e9;
  state.counters["repeated_ns"] = secondsOf(repeatedTime) / n * 1e9;
  state.counters["thread_ns"] = secondsOf(threadTime) / n * 1e9;
  const double ratio = (secondsOf(newTime) - secondsOf(repeatedTime)) / secondsOf(threadTime);
  state.counters["ratio"] = ratio;
  bench::expect("timecode work per new frame vs a thread start", (secondsOf(newTime) - secondsOf(repeatedTime)) / n * 1e9,
                secondsOf(threadTime) / n * 1e9, ratio, bench::Bound::atMost, 0.15, "ns");
}
BENCHMARK(BM_TimecodeWorkAgainstThreadStart);

} // namespace
