#include "bench/common/Targets.h"

#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

namespace bench {
namespace {

struct Figure {
  double ours;
  double baseline;
  double ratio;
  Bound bound;
  double limit;
  std::string unit;

  bool holds() const { return bound == Bound::atMost ? ratio <= limit : ratio >= limit; }
};

struct Table {
  std::mutex mutex;
  std::vector<std::string> order;
  std::map<std::string, Figure> figures;
  std::vector<std::function<void(const Runs&)>> checks;
};

Table& table() {
  static Table instance;
  return instance;
}

struct Times {
  double real;
  double cpu;
};

class RecordingReporter final : public benchmark::ConsoleReporter, public Runs {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) {
        continue;
      }
      const double scale = benchmark::GetTimeUnitMultiplier(run.time_unit);
      times_[run.benchmark_name()] = {run.GetAdjustedRealTime() / scale, run.GetAdjustedCPUTime() / scale};
    }
  }

  double realSeconds(std::string_view namePrefix) const override { return find(namePrefix).real; }
  double cpuSeconds(std::string_view namePrefix) const override { return find(namePrefix).cpu; }

private:
  Times find(std::string_view namePrefix) const {
    for (const auto& [name, times] : times_) {
      if (std::string_view(name).starts_with(namePrefix)) {
        return times;
      }
    }
    return {0.0, 0.0};
  }

  std::map<std::string, Times> times_;
};

// scripts/bench names a file in BENCH_TABLE where every program adds its figures as
// tab-separated lines, for one table of them all.
void appendToSharedTable(const std::string& name, const Figure& f, const std::string& target) {
  const char* path = std::getenv("BENCH_TABLE");
  if (path == nullptr || *path == '\0') {
    return;
  }
  if (std::FILE* file = std::fopen(path, "a")) {
    std::fprintf(file, "%s\t%s\t%.4g %s\t%.4g %s\t%.3f\t%s\t%s\n", program_invocation_short_name, name.c_str(), f.ours,
                 f.unit.c_str(), f.baseline, f.unit.c_str(), f.ratio, target.c_str(), f.holds() ? "yes" : "NO");
    std::fclose(file);
  }
}

bool printTable() {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  bool allHold = !t.figures.empty();
  std::printf("\n%-64s %14s %14s %8s %10s %s\n", "figure", "ours", "baseline", "ratio", "target", "holds");
  for (const std::string& name : t.order) {
    const Figure& f = t.figures.at(name);
    const std::string target = (f.bound == Bound::atMost ? "<= " : ">= ") + std::to_string(f.limit).substr(0, 5);
    std::printf("%-64s %11.4g %-2s %11.4g %-2s %8.3f %10s %s\n", name.c_str(), f.ours, f.unit.c_str(), f.baseline,
                f.unit.c_str(), f.ratio, target.c_str(), f.holds() ? "yes" : "NO");
    appendToSharedTable(name, f, target);
    allHold = allHold && f.holds();
  }
  if (t.figures.empty()) {
    std::printf("no figure was recorded\n");
  }
  return allHold;
}

} // namespace

void expect(std::string figure, double ours, double baseline, double ratio, Bound bound, double limit, std::string unit) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  if (!t.figures.contains(figure)) {
    t.order.push_back(figure);
  }
  t.figures.insert_or_assign(std::move(figure), Figure{ours, baseline, ratio, bound, limit, std::move(unit)});
}

void onFinish(std::function<void(const Runs&)> check) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  t.checks.push_back(std::move(check));
}

int runBenchmarks(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 2;
  }
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::vector<std::function<void(const Runs&)>> checks;
  {
    std::lock_guard lock(table().mutex);
    checks = table().checks;
  }
  for (const auto& check : checks) {
    check(reporter);
  }
  return printTable() ? 0 : 1;
}

} // namespace bench
