// Wake-ups and CPU time of the module's threads over a private JACK server (dummy driver,
// 256 frames at 48 kHz), while timecodes are posted at 29.97 fps and while idle, against a
// bare JACK client of this process that does nothing in its cycle (JACK's own cycle), open
// beside the module and measured over the same windows. The
// module's threads are those that appear in /proc/self/task when the link is made (libjack's
// threads of its client, and ours). A wake-up is a voluntary context switch: the thread slept
// and something woke it. Involuntary ones (preemptions by the rest of a shared machine) are
// shown beside them, as are the module's own threads alone (JACK's cycle thread left out).
#include "JackPeers.h"
#include "PrivateJackServer.h"
#include "link/KzSkrivoPlugin.h"

#include "bench/common/Targets.h"
#include "bench/common/ThreadUsage.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>

namespace {

using bench::ThreadUsage;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double framesPerSecond = 30000.0 / 1001.0;
constexpr auto measured = 5s;
// The link's endpoint lists settle this long after the last change; idle starts after it.
constexpr auto settling = 3s;

void idleUntil(Clock::time_point end) { std::this_thread::sleep_until(end); }

// The render thread's pace: one new frame's two posts every 1/29.97 s.
void playUntil(KzSkrivoPlugin& link, Clock::time_point end) {
  const auto frame = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1 / framesPerSecond));
  auto next = Clock::now();
  for (int number = 0; next < end; ++number, next += frame) {
    std::this_thread::sleep_until(next);
    link.sendTimecode("01:00:" + std::to_string(10 + number / 30 % 50) + ";" + std::to_string(10 + number % 20));
    link.sendTimecode("01:00:" + std::to_string(10 + number / 30 % 50) + ";" + std::to_string(10 + number % 20));
  }
}

void BM_ThreadsOfTheModule(benchmark::State& state) {
  testservices::PrivateJackServer server;
  testservices::MidiDumpPeer tablet(testservices::uniqueName("tablet"));
  // The bare client runs beside the module and is measured over the same windows, so that
  // the load of a shared machine falls on both sides alike.
  bench::BareJackClient bare;
  const auto before = bench::threadIds();
  const auto link = std::make_shared<KzSkrivoPlugin>();
  link->connect();
  std::set<std::string> module;
  std::set<std::string> ours; // the threads the module starts itself
  for (const auto& task : bench::threadIds()) {
    if (!before.contains(task)) {
      module.insert(task);
      std::ifstream comm("/proc/self/task/" + task + "/comm");
      std::string name;
      if (std::getline(comm, name) && name.starts_with("skrivo-")) {
        ours.insert(task);
      }
    }
  }
  std::this_thread::sleep_for(settling);
  // Idle and playing windows take turns, each summed over the rounds, so that a burst of load
  // on a shared machine falls on one window of several.
  enum Group { moduleThreads, ownThreads, bareThreads, groups };
  const std::set<std::string>* const tasksOf[groups] = {&module, &ours, &bare.threads()};
  const auto usageNow = [&] {
    std::array<ThreadUsage, groups> now;
    for (int group = 0; group < groups; ++group) {
      now[group] = bench::usageOf(*tasksOf[group]);
    }
    return now;
  };
  std::array<ThreadUsage, groups> idleUsed;
  std::array<ThreadUsage, groups> playUsed;
  double idleSeconds = 0;
  double playSeconds = 0;
  for (auto _ : state) {
    const auto idleFrom = usageNow();
    const auto idleStart = Clock::now();
    idleUntil(idleStart + measured);
    idleSeconds += std::chrono::duration<double>(Clock::now() - idleStart).count();
    const auto playFrom = usageNow();
    const auto playStart = Clock::now();
    playUntil(*link, playStart + measured);
    playSeconds += std::chrono::duration<double>(Clock::now() - playStart).count();
    const auto playTo = usageNow();
    for (int group = 0; group < groups; ++group) {
      idleUsed[group] = idleUsed[group] + (playFrom[group] - idleFrom[group]);
      playUsed[group] = playUsed[group] + (playTo[group] - playFrom[group]);
    }
  }
  const ThreadUsage idle = idleUsed[moduleThreads].per(idleSeconds);
  const ThreadUsage oursIdle = idleUsed[ownThreads].per(idleSeconds);
  const ThreadUsage jackIdle = idleUsed[bareThreads].per(idleSeconds);
  const ThreadUsage playing = playUsed[moduleThreads].per(playSeconds);
  const ThreadUsage oursPlaying = playUsed[ownThreads].per(playSeconds);
  const ThreadUsage jackPlaying = playUsed[bareThreads].per(playSeconds);
  state.counters["module_threads"] = static_cast<double>(module.size());
  state.counters["jack_cycle_wakeups_per_s"] = jackIdle.switches;
  state.counters["idle_wakeups_per_s"] = idle.switches;
  state.counters["playing_wakeups_per_s"] = playing.switches;
  state.counters["playing_cpu_ms_per_s"] = playing.cpuSeconds * 1e3;
  state.counters["idle_preemptions_per_s"] = idle.preemptions;
  state.counters["playing_preemptions_per_s"] = playing.preemptions;

  const double extraPerFrame = (playing.switches - jackPlaying.switches) / framesPerSecond;
  bench::expect("module threads playing 29.97 fps: wake-ups per frame beyond JACK's cycle", playing.switches,
                jackPlaying.switches, extraPerFrame, bench::Bound::atMost, 2.0, "/s");
  // Idle: nothing but JACK's cycle; a wake-up in ten seconds is scheduler noise, not a poll.
  bench::expect("module threads idle: wake-ups per second beyond JACK's cycle", idle.switches, jackIdle.switches,
                idle.switches - jackIdle.switches, bench::Bound::atMost, 0.1, "/s");
  bench::expect("threads the module starts, idle: wake-ups per second", oursIdle.switches, 0, oursIdle.switches,
                bench::Bound::atMost, 0.0, "/s");
  bench::expect("threads the module starts, playing 29.97 fps: wake-ups per frame", oursPlaying.switches, 0,
                oursPlaying.switches / framesPerSecond, bench::Bound::atMost, 2.0, "/s");
  // No more than twice what a bare client's cycle costs: the module's cycle clears its output
  // and reads its input every period, playing or not.
  bench::expect("module threads playing 29.97 fps: CPU per second vs JACK's cycle", playing.cpuSeconds * 1e3,
                jackPlaying.cpuSeconds * 1e3, playing.cpuSeconds / jackPlaying.cpuSeconds, bench::Bound::atMost, 2.0,
                "ms/s");
  bench::expect("module threads idle: CPU per second vs JACK's cycle", idle.cpuSeconds * 1e3,
                jackIdle.cpuSeconds * 1e3, idle.cpuSeconds / jackIdle.cpuSeconds, bench::Bound::atMost, 2.0, "ms/s");
}
BENCHMARK(BM_ThreadsOfTheModule)->Iterations(3)->Unit(benchmark::kSecond);

} // namespace
