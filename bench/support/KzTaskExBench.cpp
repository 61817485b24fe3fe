// The process runner against the bare system calls, measured in the same run:
// - dataFromTask of a child writing 1 GiB against cat reading the same child's output
//   through a pipe: target at least 1.0 x cat's throughput;
// - runTask of /bin/true against posix_spawn + waitpid: target at most 1.2 x the time.
// Each is repeated and the fastest repetition counts, since the machines are shared.
#include "support/KzTaskEx.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <fcntl.h>
#include <iostream>
#include <map>
#include <spawn.h>
#include <string>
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

void catThroughPipe(benchmark::State& state) {
  std::vector<std::string> command{writer};
  command.insert(command.end(), writerArguments.begin(), writerArguments.end());
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  for (auto _ : state) {
    int pipe[2];
    if (pipe2(pipe, O_CLOEXEC) != 0) {
      state.SkipWithError("pipe2");
      break;
    }
    const pid_t source = spawn(command, -1, pipe[1]);
    const pid_t cat = spawn({"/bin/cat"}, pipe[0], null);
    close(pipe[0]);
    close(pipe[1]);
    waitpid(source, nullptr, 0);
    waitpid(cat, nullptr, 0);
  }
  close(null);
  state.SetBytesProcessed(state.iterations() * gibibyte);
}

void dataFromTask(benchmark::State& state) {
  for (auto _ : state) {
    const std::optional<KzData> data = KzTaskEx::dataFromTask(writer, writerArguments);
    if (!data || static_cast<int64_t>(data->size()) != gibibyte) {
      state.SkipWithError("short output");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * gibibyte);
}

void bareSpawn(benchmark::State& state) {
  for (auto _ : state) {
    const pid_t pid = spawn({"/bin/true"}, -1, -1);
    waitpid(pid, nullptr, 0);
  }
}

void runTask(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(KzTaskEx::runTask("/bin/true"));
  }
}

BENCHMARK(catThroughPipe)->Iterations(1)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(dataFromTask)->Iterations(1)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(bareSpawn)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(runTask)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Keeps the fastest repetition of each benchmark for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) {
        continue;
      }
      const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
      auto [entry, added] = fastest_.try_emplace(run.run_name.function_name, seconds);
      if (!added) {
        entry->second = std::min(entry->second, seconds);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Prints both ratios; false when one misses its target or is missing.
  bool reportRatios() const {
    const bool throughput = report("dataFromTask", "catThroughPipe", true, 1.0);
    const bool spawning = report("runTask", "bareSpawn", false, 1.2);
    return throughput && spawning;
  }

private:
  bool report(const std::string& ours, const std::string& baseline, bool higherIsBetter, double target) const {
    const auto mine = fastest_.find(ours);
    const auto theirs = fastest_.find(baseline);
    if (mine == fastest_.end() || theirs == fastest_.end()) {
      std::cout << ours << ": not measured against " << baseline << '\n';
      return false;
    }
    const double ratio = higherIsBetter ? theirs->second / mine->second : mine->second / theirs->second;
    const bool met = higherIsBetter ? ratio >= target : ratio <= target;
    std::cout << ours << ": " << ratio << (higherIsBetter ? " x the throughput of " : " x the time of ") << baseline
              << ", target " << (higherIsBetter ? ">= " : "<= ") << target << ": " << (met ? "met" : "MISSED") << '\n';
    return met;
  }

  std::map<std::string, double> fastest_;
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
