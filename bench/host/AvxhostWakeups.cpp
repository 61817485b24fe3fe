// Wake-ups of the whole avxhost process (every thread: the main thread serving the module,
// the render thread, the module's and libjack's) while it plays 29.97 fps in real time through
// the module over a private JACK server, against a bare JACK client of this process that does
// nothing in its cycle, measured over the same window. What is left beyond JACK's cycle is the
// host's and the module's own: the render thread's pacing, and nothing that polls. The
// pictures are 1280x720, which the module copies on the render thread alone: from 6 MB on
// (1920x1080) it wakes its copy threads for each frame on purpose, as that copy pays for it.
#include "ChildProcess.h"
#include "PrivateJackServer.h"

#include "bench/common/Targets.h"
#include "bench/common/ThreadUsage.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using bench::ThreadUsage;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double framesPerSecond = 30000.0 / 1001.0;
constexpr int lastFrame = 359; // 12 s of play
// The window starts once start-up (loading, the JACK client, the endpoint lists) is over.
constexpr int firstMeasuredFrame = 60;
constexpr auto measured = 6s;

// What the child has written to `fd` so far.
std::string written(int fd) {
  std::string text;
  char buffer[65536];
  for (off_t at = 0;;) {
    const ssize_t n = pread(fd, buffer, sizeof buffer, at);
    if (n <= 0) {
      return text;
    }
    text.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
}

bool hasFrame(int fd, int frame) { return written(fd).find("frame " + std::to_string(frame) + " ") != std::string::npos; }

void BM_WholeHostWhilePlaying(benchmark::State& state) {
  testservices::PrivateJackServer server;
  // Nothing reaches outside: no update check, and a proxy that is not there.
  setenv("SKRIVO_NO_UPDATE_CHECK", "1", 1);
  for (const char* proxy : {"http_proxy", "https_proxy", "ALL_PROXY"}) {
    setenv(proxy, "http://127.0.0.1:9", 1);
  }
  bench::BareJackClient bare;
  ThreadUsage hostUsed;
  ThreadUsage bareUsed;
  double seconds = 0;
  for (auto _ : state) {
    FILE* output = std::tmpfile();
    if (output == nullptr) {
      throw std::runtime_error("cannot make a file for avxhost's output");
    }
    const int fd = fileno(output);
    testservices::ChildProcess host({AVXHOST_PATH, "play", SKRIVO_BUNDLE, "--rate", "29.97", "--start", "01:00:00;00",
                                     "--drop-frame", "--frames", "0:" + std::to_string(lastFrame), "--width", "1280",
                                     "--height", "720", "--realtime"},
                                    fd);
    const auto startUpLimit = Clock::now() + 20s;
    while (!hasFrame(fd, firstMeasuredFrame) && host.running() && Clock::now() < startUpLimit) {
      std::this_thread::sleep_for(10ms);
    }
    // The threads alive at either end of the window; one that starts in it counts from 0.
    std::set<std::string> threads = bench::threadIds(host.pid());
    const ThreadUsage hostFrom = bench::usageOf(threads, host.pid());
    const ThreadUsage bareFrom = bench::usageOf(bare.threads());
    const auto from = Clock::now();
    std::this_thread::sleep_for(measured);
    for (const auto& thread : bench::threadIds(host.pid())) {
      threads.insert(thread);
    }
    const ThreadUsage hostTo = bench::usageOf(threads, host.pid());
    const ThreadUsage bareTo = bench::usageOf(bare.threads());
    const auto to = Clock::now();
    const bool stillPlaying = !hasFrame(fd, lastFrame) && host.running();
    host.stop(SIGTERM);
    std::fclose(output);
    if (!stillPlaying) {
      state.SkipWithError("avxhost did not play through the measured window");
      return;
    }
    hostUsed = hostUsed + (hostTo - hostFrom);
    bareUsed = bareUsed + (bareTo - bareFrom);
    seconds += std::chrono::duration<double>(to - from).count();
  }
  const ThreadUsage hostRate = hostUsed.per(seconds);
  const ThreadUsage jackRate = bareUsed.per(seconds);
  state.counters["host_wakeups_per_s"] = hostRate.switches;
  state.counters["jack_cycle_wakeups_per_s"] = jackRate.switches;
  state.counters["host_preemptions_per_s"] = hostRate.preemptions;
  state.counters["host_cpu_ms_per_s"] = hostRate.cpuSeconds * 1e3;
  bench::expect("avxhost playing 29.97 fps 1280x720, whole process: wake-ups per frame beyond JACK's cycle", hostRate.switches,
                jackRate.switches, (hostRate.switches - jackRate.switches) / framesPerSecond, bench::Bound::atMost,
                2.0, "/s");
}
BENCHMARK(BM_WholeHostWhilePlaying)->Iterations(3)->Unit(benchmark::kSecond);

} // namespace
