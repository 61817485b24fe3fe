// The process runner against the bare system calls, each pair measured in turns within
// one benchmark so that the drifting load of a shared machine falls on both alike:
// - dataFromTask of a child writing 1 GiB against cat reading the same child's output
//   through a pipe: target at least 1.0 x cat's throughput;
// - runTask of /bin/true against posix_spawn + waitpid: target at most 1.2 x the time.
#include "support/KzTaskEx.h"

#include "bench/common/Targets.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <spawn.h>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr int64_t gibibyte = int64_t{1} << 30;
const KzTaskArguments writerArguments{"if=/dev/zero", "bs=1M", "count=1024", "status=none"};
constexpr const char* writer = "/bin/dd";

// A child with standard input and output on the given descriptors (-1: the caller's).
pid_t spawn(const std::vector<std::string>& command, int input, int output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input >= 0) {
    posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
  }
  if (output >= 0) {
    posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
  }
  std::vector<char*> argv;
  for (const std::string& word : command) {
    argv.push_back(const_cast<char*>(word.c_str()));
  }
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

using Clock = std::chrono::steady_clock;

double secondsOf(const std::function<void()>& run) {
  const auto start = Clock::now();
  run();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs `baseline` and `ours` in turns; the benchmark's time is ours, and the counter
// "ratio" is ours over the baseline, or the baseline over ours for a throughput.
void inTurns(benchmark::State& state, const std::function<void()>& baseline, const std::function<void()>& ours,
             bool throughput, const char* figure, double limit) {
  double baselineSeconds = 0;
  double ourSeconds = 0;
  for (auto _ : state) {
    baselineSeconds += secondsOf(baseline);
    const double seconds = secondsOf(ours);
    ourSeconds += seconds;
    state.SetIterationTime(seconds);
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["baseline_us"] = baselineSeconds / iterations * 1e6;
  const double ratio = throughput ? baselineSeconds / ourSeconds : ourSeconds / baselineSeconds;
  state.counters["ratio"] = ratio;
  bench::expect(figure, ourSeconds / iterations * 1e3, baselineSeconds / iterations * 1e3, ratio,
                throughput ? bench::Bound::atLeast : bench::Bound::atMost, limit, "ms");
}

void catThroughPipe(int null) {
  std::vector<std::string> command{writer};
  command.insert(command.end(), writerArguments.begin(), writerArguments.end());
  int pipe[2];
  if (pipe2(pipe, O_CLOEXEC) != 0) {
    return;
  }
  const pid_t source = spawn(command, -1, pipe[1]);
  const pid_t cat = spawn({"/bin/cat"}, pipe[0], null);
  close(pipe[0]);
  close(pipe[1]);
  waitpid(source, nullptr, 0);
  waitpid(cat, nullptr, 0);
}

void dataFromTaskAgainstCat(benchmark::State& state) {
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  bool whole = true;
  inTurns(state, [&] { catThroughPipe(null); },
          [&] {
            const std::optional<KzData> data = KzTaskEx::dataFromTask(writer, writerArguments);
            whole = whole && data && static_cast<int64_t>(data->size()) == gibibyte;
          },
          true, "dataFromTask 1 GiB, throughput vs cat through a pipe", 1.0);
  close(null);
  if (!whole) {
    state.SkipWithError("short output");
  }
  state.SetBytesProcessed(state.iterations() * gibibyte);
}

void runTaskAgainstBareSpawn(benchmark::State& state) {
  inTurns(state,
          [] {
            const pid_t pid = spawn({"/bin/true"}, -1, -1);
            waitpid(pid, nullptr, 0);
          },
          [] { benchmark::DoNotOptimize(KzTaskEx::runTask("/bin/true")); }, false,
          "runTask /bin/true, time vs posix_spawn + waitpid", 1.2);
}

BENCHMARK(dataFromTaskAgainstCat)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(runTaskAgainstBareSpawn)->Iterations(2000)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
