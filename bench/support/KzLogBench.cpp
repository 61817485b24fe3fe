// The diagnostic log against spdlog's asynchronous file logger (one worker thread, same
// line pattern), both writing real files. Caller cost is the time inside the logging call;
// throughput counts lines from the first call until every line is in the file. The ratios
// against spdlog, measured in the same run, are printed at the end.
#include "support/KzLocalPaths.h"
#include "support/KzLog.h"

#include "bench/common/Targets.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int burstLength = 1000;
constexpr int throughputLines = 200'000;
// The pause that lets a writer that has run dry go to sleep: spdlog's worker blocks at
// once, ours naps on a timer for 200 ms before it sleeps until woken.
constexpr auto fallAsleep = 500us;
constexpr auto fallIntoDeepSleep = 250ms;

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
  KzLocalPaths::ScopedSources user_{{[] { return uid_t{1000}; }, nullptr, nullptr}};
};

BenchHome& benchHome() {
  static BenchHome home;
  return home;
}

double seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

class SpdlogAsync {
public:
  explicit SpdlogAsync(const char* name)
      : pool_(std::make_shared<spdlog::details::thread_pool>(8192, 1)),
        logger_(std::make_shared<spdlog::async_logger>(
            name, std::make_shared<spdlog::sinks::basic_file_sink_mt>(benchHome().spdlogFile(name).string(), true),
            pool_, spdlog::async_overflow_policy::block)) {
    logger_->set_pattern("%Y-%m-%d %H:%M:%S %z - %v");
  }

  spdlog::async_logger& logger() { return *logger_; }

  void waitUntilAsleep(std::chrono::microseconds pause = fallAsleep) {
    while (pool_->queue_size() > 0) {
      std::this_thread::yield();
    }
    std::this_thread::sleep_for(pause);
  }

  // Drains the queue, joins the worker and closes the file.
  void finish() {
    logger_.reset();
    pool_.reset();
  }

private:
  std::shared_ptr<spdlog::details::thread_pool> pool_;
  std::shared_ptr<spdlog::async_logger> logger_;
};

void kzLogWaitUntilAsleep(std::chrono::microseconds pause = fallAsleep) {
  KzLog::finishWriting();
  std::this_thread::sleep_for(pause);
}

void KzLogSingleMessage(benchmark::State& state) {
  benchHome();
  KzLog::createNewLog("KzLogSingle");
  for (auto _ : state) {
    kzLogWaitUntilAsleep(std::chrono::microseconds(state.range(0)));
    const auto start = Clock::now();
    KzLog::fastAppendLog("Task {} finished with status {} after {:.2f} ms", "/usr/bin/true", state.iterations(), 1.25);
    state.SetIterationTime(seconds(Clock::now() - start));
  }
}

void SpdlogSingleMessage(benchmark::State& state) {
  SpdlogAsync spdlog("SpdlogSingle");
  for (auto _ : state) {
    spdlog.waitUntilAsleep(std::chrono::microseconds(state.range(0)));
    const auto start = Clock::now();
    spdlog.logger().info("Task {} finished with status {} after {:.2f} ms", "/usr/bin/true", state.iterations(), 1.25);
    state.SetIterationTime(seconds(Clock::now() - start));
  }
  spdlog.finish();
}

void KzLogBurst(benchmark::State& state) {
  benchHome();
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

void KzLogThroughput(benchmark::State& state) {
  benchHome();
  KzLog::createNewLog("KzLogThroughput");
  for (auto _ : state) {
    kzLogWaitUntilAsleep();
    const auto start = Clock::now();
    for (int i = 0; i < throughputLines; ++i) {
      KzLog::fastAppendLog("Task {} finished with status {} after {:.2f} ms", "/usr/bin/true", i, 1.25);
    }
    KzLog::finishWriting();
    state.SetIterationTime(seconds(Clock::now() - start));
  }
  state.SetItemsProcessed(state.iterations() * throughputLines);
}

void SpdlogThroughput(benchmark::State& state) {
  for (auto _ : state) {
    SpdlogAsync spdlog("SpdlogThroughput");
    spdlog.waitUntilAsleep();
    const auto start = Clock::now();
    for (int i = 0; i < throughputLines; ++i) {
      spdlog.logger().info("Task {} finished with status {} after {:.2f} ms", "/usr/bin/true", i, 1.25);
    }
    spdlog.finish();
    state.SetIterationTime(seconds(Clock::now() - start));
  }
  state.SetItemsProcessed(state.iterations() * throughputLines);
}

BENCHMARK(KzLogSingleMessage)->UseManualTime()->Iterations(2000)->Arg(fallAsleep.count());
BENCHMARK(KzLogSingleMessage)
    ->UseManualTime()
    ->Iterations(40)
    ->Arg(std::chrono::microseconds(fallIntoDeepSleep).count())
    ->Name("KzLogSingleMessageDeepSleep");
BENCHMARK(SpdlogSingleMessage)->UseManualTime()->Iterations(2000)->Arg(fallAsleep.count());
BENCHMARK(SpdlogSingleMessage)
    ->UseManualTime()
    ->Iterations(40)
    ->Arg(std::chrono::microseconds(fallIntoDeepSleep).count())
    ->Name("SpdlogSingleMessageDeepSleep");
BENCHMARK(KzLogBurst)->UseManualTime()->Iterations(200);
BENCHMARK(SpdlogBurst)->UseManualTime()->Iterations(200);
BENCHMARK(KzLogThroughput)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(SpdlogThroughput)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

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
    expectRatio(runs, "log caller cost, writer asleep, vs spdlog", "KzLogSingleMessage/", "SpdlogSingleMessage/",
                false, 0.5);
    expectRatio(runs, "log caller cost after 250 ms of quiet, vs spdlog", "KzLogSingleMessageDeepSleep",
                "SpdlogSingleMessageDeepSleep", false, 1.0);
    expectRatio(runs, "log caller cost per message in bursts of 1000, vs spdlog", "KzLogBurst", "SpdlogBurst", false,
                1.0);
    expectRatio(runs, "log sustained throughput vs spdlog", "KzLogThroughput", "SpdlogThroughput", true, 2.0);
  });
  return true;
}();

} // namespace
