#pragma once
// What every benchmark program shares: each figure is checked against its target, the program
// prints one table of them and exits non-zero when one misses, so a miss is never only a number
// on the screen. scripts/bench gathers the tables of all programs.
#include <functional>
#include <string>
#include <string_view>

namespace bench {

enum class Bound { atMost, atLeast };

// One figure: ours and the baseline measured in the same run, and their ratio checked against
// the limit. The ratio is the caller's (ours over baseline for a cost, the other way round for a
// throughput). A figure recorded again replaces the earlier value. May be called from any thread.
void expect(std::string figure, double ours, double baseline, double ratio, Bound bound, double limit,
            std::string unit = "");

// Time per iteration of the runs whose names start with a prefix, for figures that compare two
// benchmarks of the run. Zero when no such run was reported.
class Runs {
public:
  virtual ~Runs() = default;
  virtual double realSeconds(std::string_view namePrefix) const = 0;
  virtual double cpuSeconds(std::string_view namePrefix) const = 0;
};

// Called once after every benchmark has run, before the table is printed.
void onFinish(std::function<void(const Runs&)> check);

// Runs the registered benchmarks, prints the table and returns the exit status: 0 when every
// figure holds, 1 when one misses or none was recorded, 2 on bad arguments.
int runBenchmarks(int argc, char** argv);

} // namespace bench
