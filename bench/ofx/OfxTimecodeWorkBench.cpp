// The OpenFX plug-in's timecode work that the host's render thread pays per
// new frame, as a player plays at 29.97 fps, beside the module's in the same
// run, each against a std::thread started and detached (the module's baseline
// and target): the plug-in's render of a new frame less its render of the frame
// sent already, and the module's Render and EndFrame of a new frame less Render
// of the frame shown. Each
// sample is taken alone after a frame's time, so every side is as cold as a
// player's thread finds it; the steps take turns, and the figures compare
// medians, since a shared machine adds outliers to either side.
#include "JackPeers.h"
#include "PlayingEffect.h"
#include "PlayingOfxEffect.h"
#include "PrivateJackServer.h"

#include "bench/common/Samples.h"
#include "bench/common/Targets.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto frameTime = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1001.0 / 30000.0));
// The module's own target for its cold timecode work, against a thread start.
constexpr double moduleLimit = 0.15;

using bench::median;

void BM_OfxTimecodeWorkAgainstTheModule(benchmark::State& state) {
  setenv("SKRIVO_NO_UPDATE_CHECK", "1", 1);
  testservices::PrivateJackServer server;
  testservices::MidiDumpPeer tablet(testservices::uniqueName("tablet"));
  skrivotest::TestHost host;
  {
    bench::PlayingOfxEffect ofx(host, {0, 0, 16, 16}, kOfxBitDepthByte, 4);
    bench::PlayingEffect module;
    // The tablet's port is up once a frame has gone out.
    ofx.newFrame();
    module.newFrame();
    for (auto _ : state) {
      const std::function<void()> steps[] = {
          [&] { ofx.newFrame(); },
          [&] { ofx.sameFrame(); },
          [&] { module.newFrame(); },
          [&] { module.sameFrame(); },
          [] { std::thread([] {}).detach(); },
      };
      const std::vector<std::vector<double>> times = bench::nanosecondsInTurns(steps, 75, frameTime);
      const double ofxWork = median(times[0]) - median(times[1]);
      const double moduleWork = median(times[2]) - median(times[3]);
      const double thread = median(times[4]);
      state.counters["ofx_ns"] = ofxWork;
      state.counters["module_ns"] = moduleWork;
      state.counters["ofx_to_module"] = ofxWork / moduleWork;
      bench::expect("OpenFX timecode work per new frame vs a thread start, 29.97 fps, cold", ofxWork, thread,
                    ofxWork / thread, bench::Bound::atMost, moduleLimit, "ns");
      bench::expect("the module's, in the same run, vs a thread start", moduleWork, thread, moduleWork / thread,
                    bench::Bound::atMost, moduleLimit, "ns");
    }
  }
}
BENCHMARK(BM_OfxTimecodeWorkAgainstTheModule)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
