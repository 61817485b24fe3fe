// The diagnostic log against spdlog's asynchronous file logger (one worker thread, same
// line pattern), both writing real files. Caller cost is the time inside the logging call;
// throughput counts lines from the first call until every line is in the file. The ratios
// against spdlog, measured in the same run, are printed at the end.
//
// "Asleep" means what the kernel says: the writer thread is blocked in futex and has not
// run for a while (see waitUntilAsleep), not merely that a fixed pause has passed.
#include "support/KzLocalPaths.h"
#include "support/KzLog.h"

#include "bench/common/Targets.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <set>
#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <sys/syscall.h>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int burstLength = 1000;
constexpr int throughputLines = 400'000;
// How long a blocked writer must stay unscheduled to count as asleep: longer than any
// nap a writer could take between looks at its queue.
constexpr auto settled = 20ms;
constexpr auto deepSleep = 250ms;

// A home of its own, and an ordinary user's log folder in it even when run as root.
class BenchHome {
public:
  BenchHome() {
    std::string pattern = (fs::temp_directory_path() / "kzlog-bench-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    setenv("HOME", root_.c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "share").c_str(), 1);
  }
  ~BenchHome() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  fs::path spdlogFile(const char* name) const { return root_ / name; }

private:
  fs::path root_;
  KzLocalPaths::ScopedSources user_{{.realUserId = [] { return uid_t{1000}; }}};
};

BenchHome& benchHome() {
  static BenchHome home;
  return home;
}

double seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

std::set<pid_t> threadIds() {
  std::set<pid_t> ids;
  for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
    ids.insert(static_cast<pid_t>(std::stol(entry.path().filename().string())));
  }
  return ids;
}

// The one thread that `start` makes.
template <typename Start>
pid_t threadStartedBy(Start start) {
  const std::set<pid_t> before = threadIds();
  start();
  for (pid_t id : threadIds()) {
    if (!before.contains(id)) {
      return id;
    }
  }
  std::fprintf(stderr, "the writer thread was not found\n");
  std::exit(2);
}

std::string taskFile(pid_t thread, const char* name) {
  std::ifstream in(fmt::format("/proc/self/task/{}/{}", thread, name));
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Blocked in futex, and how often it has given up the processor so far.
struct Blocked {
  bool inFutex;
  long switches;
};

Blocked blockedState(pid_t thread) {
  const std::string stat = taskFile(thread, "stat");
  const std::size_t name = stat.rfind(')');
  const bool sleeping = name != std::string::npos && name + 2 < stat.size() && stat[name + 2] == 'S';
  const bool inFutex = sleeping && std::atol(taskFile(thread, "syscall").c_str()) == SYS_futex;
  const std::string status = taskFile(thread, "status");
  const std::size_t field = status.find("voluntary_ctxt_switches:");
  return {inFutex, field == std::string::npos ? -1 : std::atol(status.c_str() + field + 24)};
}

// Busy, as a caller that logs in the middle of its work is: its own processor stays awake.
void keepBusy(Clock::duration duration) {
  const auto end = Clock::now() + duration;
  while (Clock::now() < end) {
  }
}

// Returns once `thread` has stayed blocked in futex, unscheduled, for `quiet`.
void waitUntilAsleep(pid_t thread, Clock::duration quiet) {
  for (;;) {
    const Blocked first = blockedState(thread);
    if (!first.inFutex) {
      keepBusy(100us);
      continue;
    }
    keepBusy(quiet);
    const Blocked second = blockedState(thread);
    if (second.inFutex && second.switches == first.switches) {
      return;
    }
  }
}

class SpdlogAsync {
public:
  explicit SpdlogAsync(const char* name)
      : worker_(threadStartedBy([this] { pool_ = std::make_shared<spdlog::details::thread_pool>(8192, 1); })),
        logger_(std::make_shared<spdlog::async_logger>(
            name, std::make_shared<spdlog::sinks::basic_file_sink_mt>(benchHome().spdlogFile(name).string(), true),
            pool_, spdlog::async_overflow_policy::block)) {
    logger_->set_pattern("%Y-%m-%d %H:%M:%S %z - %v");
  }

  spdlog::async_logger& logger() { return *logger_; }

  void waitUntilAsleep(Clock::duration quiet = settled) {
    while (pool_->queue_size() > 0) {
      std::this_thread::yield();
    }
    ::waitUntilAsleep(worker_, quiet);
  }

  // Drains the queue, joins the worker and closes the file.
  void finish() {
    logger_.reset();
    pool_.reset();
  }

private:
  std::shared_ptr<spdlog::details::thread_pool> pool_;
  pid_t worker_;
  std::shared_ptr<spdlog::async_logger> logger_;
};

// The log's writer, made with the log on the first call.
pid_t kzLogWriter() {
  static const pid_t writer = threadStartedBy([] { KzLog::sharedController(); });
  return writer;
}

void kzLogWaitUntilAsleep(Clock::duration quiet = settled) {
  KzLog::finishWriting();
  waitUntilAsleep(kzLogWriter(), quiet);
}

void KzLogSingleMessage(benchmark::State& state) {
  benchHome();
  kzLogWriter();
  KzLog::createNewLog("KzLogSingle");
  const auto quiet = std::chrono::milliseconds(state.range(0));
  for (auto _ : state) {
    kzLogWaitUntilAsleep(quiet);
    const auto start = Clock::now();
    KzLog::fastAppendLog("Task {} finished with status {} after {:.2f} ms", "/usr/bin/true", state.iterations(), 1.25);
    state.SetIterationTime(seconds(Clock::now() - start));
  }
}

void SpdlogSingleMessage(benchmark::State& state) {
  SpdlogAsync spdlog("SpdlogSingle");
  const auto quiet = std::chrono::milliseconds(state.range(0));
  for (auto _ : state) {
    spdlog.waitUntilAsleep(quiet);
    const auto start = Clock::now();
    spdlog.logger().info("Task {} finished with status {} after {:.2f} ms", "/usr/bin/true", state.iterations(), 1.25);
    state.SetIterationTime(seconds(Clock::now() - start));
  }
  spdlog.finish();
}

void KzLogBurst(benchmark::State& state) {
  benchHome();
  kzLogWriter();
  KzLog::createNewLog("KzLogBurst");
  int64_t sequence = 0;
  for (auto _ : state) {
    kzLogWaitUntilAsleep();
    const auto start = Clock::now();
    for (int i = 0; i < burstLength; ++i) {
      KzLog::fastAppendLog("Task {} finished with status {} after {:.2f} ms", "/usr/bin/true", ++sequence, 1.25);
    }
    state.SetIterationTime(seconds(Clock::now() - start) / burstLength);
  }
}

void SpdlogBurst(benchmark::State& state) {
  SpdlogAsync spdlog("SpdlogBurst");
  int64_t sequence = 0;
  for (auto _ : state) {
    spdlog.waitUntilAsleep();
    const auto start = Clock::now();
    for (int i = 0; i < burstLength; ++i) {
      spdlog.logger().info("Task {} finished with status {} after {:.2f} ms", "/usr/bin/true", ++sequence, 1.25);
    }
    state.SetIterationTime(seconds(Clock::now() - start) / burstLength);
  }
  spdlog.finish();
}

// `threads` callers share the lines between them; returns when all have made their calls.
template <typename Log>
void logFromThreads(int threads, Log log) {
  std::vector<std::jthread> callers;
  for (int t = 0; t < threads; ++t) {
    callers.emplace_back([=] {
      for (int i = t; i < throughputLines; i += threads) {
        log(i);
      }
    });
  }
}

void KzLogThroughput(benchmark::State& state) {
  benchHome();
  kzLogWriter();
  KzLog::createNewLog("KzLogThroughput");
  for (auto _ : state) {
    kzLogWaitUntilAsleep();
    const auto start = Clock::now();
    logFromThreads(static_cast<int>(state.range(0)), [](int i) {
      KzLog::fastAppendLog("Task {} finished with status {} after {:.2f} ms", "/usr/bin/true", i, 1.25);
    });
    KzLog::finishWriting();
    state.SetIterationTime(seconds(Clock::now() - start));
    // Rotation keeps the files small; start each round from a fresh one all the same.
    KzLog::createNewLog();
  }
  state.SetItemsProcessed(state.iterations() * throughputLines);
}

void SpdlogThroughput(benchmark::State& state) {
  for (auto _ : state) {
    SpdlogAsync spdlog("SpdlogThroughput");
    spdlog.waitUntilAsleep();
    const auto start = Clock::now();
    logFromThreads(static_cast<int>(state.range(0)), [&](int i) {
      spdlog.logger().info("Task {} finished with status {} after {:.2f} ms", "/usr/bin/true", i, 1.25);
    });
    spdlog.finish();
    state.SetIterationTime(seconds(Clock::now() - start));
  }
  state.SetItemsProcessed(state.iterations() * throughputLines);
}

BENCHMARK(KzLogSingleMessage)->UseManualTime()->Iterations(200)->Arg(settled / 1ms)->Name("KzLogSingleMessage");
BENCHMARK(SpdlogSingleMessage)->UseManualTime()->Iterations(200)->Arg(settled / 1ms)->Name("SpdlogSingleMessage");
BENCHMARK(KzLogSingleMessage)->UseManualTime()->Iterations(40)->Arg(deepSleep / 1ms)->Name("KzLogSingleMessageDeepSleep");
BENCHMARK(SpdlogSingleMessage)->UseManualTime()->Iterations(40)->Arg(deepSleep / 1ms)->Name("SpdlogSingleMessageDeepSleep");
BENCHMARK(KzLogBurst)->UseManualTime()->Iterations(100);
BENCHMARK(SpdlogBurst)->UseManualTime()->Iterations(100);
BENCHMARK(KzLogThroughput)->UseManualTime()->Iterations(5)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(SpdlogThroughput)->UseManualTime()->Iterations(5)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

// Each measurement of the log against spdlog's from the same run: KzLog over spdlog for the
// caller's cost, spdlog's time over KzLog's for the throughput.
void expectRatio(const bench::Runs& runs, const char* figure, const char* ours, const char* theirs, bool throughput,
                 double limit) {
  const double our = runs.realSeconds(ours);
  const double their = runs.realSeconds(theirs);
  bench::expect(figure, our * 1e6, their * 1e6, throughput ? their / our : our / their,
                throughput ? bench::Bound::atLeast : bench::Bound::atMost, limit, "us");
}

const bool checked = [] {
  bench::onFinish([](const bench::Runs& runs) {
    // Waking a sleeping writer costs both loggers a futex wake, most of what the caller pays.
    expectRatio(runs, "log caller cost, writer asleep, vs spdlog", "KzLogSingleMessage/", "SpdlogSingleMessage/",
                false, 1.0);
    expectRatio(runs, "log caller cost after 250 ms asleep, vs spdlog", "KzLogSingleMessageDeepSleep",
                "SpdlogSingleMessageDeepSleep", false, 1.0);
    expectRatio(runs, "log caller cost per message in bursts of 1000, vs spdlog", "KzLogBurst", "SpdlogBurst", false,
                1.0);
    expectRatio(runs, "log sustained throughput, 1 thread, vs spdlog", "KzLogThroughput/1/", "SpdlogThroughput/1/",
                true, 2.0);
    expectRatio(runs, "log sustained throughput, 8 threads, vs spdlog", "KzLogThroughput/8/", "SpdlogThroughput/8/",
                true, 2.0);
  });
  return true;
}();

} // namespace
