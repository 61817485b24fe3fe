// The latency from the render call of a new frame to the first digit at a JACK
// destination, frames of a play under way a frame's time apart (29.97 fps), at
// random points of the cycle, over a private JACK server with real-time
// threads. A frame that does not arrive within a second is lost: a failure,
// and an endless latency in the percentiles.
#include "PlayingOfxEffect.h"
#include "PrivateJackServer.h"

#include "bench/common/FrameLatency.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto frameTime = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1001.0 / 30000.0));
constexpr double periodMs = 256.0 / 48000.0 * 1000.0;

void BM_OfxRenderToJackDestination(benchmark::State& state) {
  setenv("SKRIVO_NO_UPDATE_CHECK", "1", 1);
  testservices::PrivateJackServer server(testservices::PrivateJackServer::Scheduling::realtime);
  bench::JackProbe probe("latency-probe");
  skrivotest::TestHost host;
  {
    bench::PlayingOfxEffect effect(host, {0, 0, 16, 16}, kOfxBitDepthFloat, 16);
    // The play under way: its first frame waits for one before it (up to the order's hold),
    // and those behind it leave at the pace, by design.
    auto next = Clock::now();
    for (int frame = 0; frame < 10; ++frame) {
      next += frameTime;
      std::this_thread::sleep_until(next);
      effect.newFrame();
    }
    bench::waitForLinkDestination(probe.name());
    bench::FrameLatencies latencies(probe, frameTime, periodMs);
    for (auto _ : state) {
      const double latency = latencies.next([&] { effect.newFrame(); });
      state.SetIterationTime(latency == bench::FrameLatencies::lostMs ? 1.0 : latency / 1000.0);
    }
    latencies.expectWithin(state, "OpenFX render", periodMs + 0.5);
  }
}
BENCHMARK(BM_OfxRenderToJackDestination)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(300);

} // namespace
