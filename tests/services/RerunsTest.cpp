// ctest-with-reruns over a small CTest tree of its own: which failed cases run again, what
// the summary says of them, and when the run fails.

#include "platform/Process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>

namespace testservices {
namespace {

using platform::process::Launch;
using platform::process::Process;
using testing::HasSubstr;
using testing::Not;

// A case that fails on its first run and passes on the next, as one whose server was late.
std::string failsOnce(const std::string& mark, const std::string& before = {}) {
  return "add_test(" + mark + " sh -c \"" + before + "test -e " + mark + ".ran && exit 0; touch " + mark +
         ".ran; exit 1\")\n";
}

std::string registered(const std::string& name) {
  return "set_tests_properties(" + name +
         " PROPERTIES LABELS \"jack;retry\" ENVIRONMENT \"SKRIVO_TEST_RETRY_REASON=a new PipeWire link takes "
         "effect late\")\n";
}

struct Outcome {
  int exitCode;
  std::string summary;
};

class CtestWithReruns : public testing::Test {
protected:
  CtestWithReruns() { std::filesystem::create_directories(tree_); }
  ~CtestWithReruns() override { std::filesystem::remove_all(tree_); }

  // Runs the cases that `cases` (a CTestTestfile.cmake) adds; the runner's exit code and summary.
  Outcome run(const std::string& cases, bool strict = false) {
    std::ofstream(tree_ / "CTestTestfile.cmake") << cases;
    platform::process::Environment changes{{"SKRIVO_TEST_STRICT", strict ? "1" : "0"}};
    Process runner = Process::start(Launch{
        .path = std::string(std::getenv("SKRIVO_SOURCE_DIR")) + "/tests/services/ctest-with-reruns",
        .arguments = {"tree", (tree_ / "summary").string(), "--", "--test-dir", tree_.string()},
        .environment = platform::process::environmentWith(changes),
        .output = platform::process::Stream::nullDevice,
    });
    const std::optional<platform::process::Termination> ended = runner.wait();
    std::ifstream file(tree_ / "summary");
    return {ended && ended->exitCode() ? *ended->exitCode() : -1,
            std::string(std::istreambuf_iterator<char>(file), {})};
  }

private:
  std::filesystem::path tree_ =
      std::filesystem::temp_directory_path() / ("ctest-with-reruns-test-" + std::to_string(getpid()));
};

TEST_F(CtestWithReruns, OnlyARegisteredFailureWithoutASanitizerReportRunsAgain) {
  const Outcome outcome = run("add_test(steady true)\n" + failsOnce("late") + registered("late") +
                              failsOnce("unregistered") + failsOnce("raced", "echo WARNING: ThreadSanitizer: data race; ") +
                              registered("raced") + "add_test(broken false)\n" + registered("broken"));
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_THAT(outcome.summary, HasSubstr("tree: 5 cases: 1 passed, 1 passed when run again, 3 failed, 0 skipped\n"));
  EXPECT_THAT(outcome.summary, HasSubstr("tree run again, by label: jack 2 (1 passed)\n"));
  EXPECT_THAT(outcome.summary, HasSubstr("passed when run again: late (a new PipeWire link takes effect late)\n"));
  EXPECT_THAT(outcome.summary, HasSubstr("failed: unregistered (Failed)\n"));
  EXPECT_THAT(outcome.summary, HasSubstr("failed: raced (Failed, with a sanitizer report, so not run again)\n"));
  EXPECT_THAT(outcome.summary, HasSubstr("failed: broken (Failed, and again when run again)\n"));
}

TEST_F(CtestWithReruns, ACaseThatPassedWhenRunAgainPassesTheRunUnlessStrict) {
  const std::string cases = "add_test(steady true)\n" + failsOnce("late") + registered("late");
  const Outcome relaxed = run(cases);
  EXPECT_EQ(relaxed.exitCode, 0) << relaxed.summary;
  EXPECT_THAT(relaxed.summary, HasSubstr("tree: 2 cases: 1 passed, 1 passed when run again, 0 failed"));
  EXPECT_THAT(relaxed.summary, Not(HasSubstr("STRICT")));

  const Outcome strict = run("add_test(steady true)\n" + failsOnce("later") + registered("later"), true);
  EXPECT_EQ(strict.exitCode, 1) << strict.summary;
  EXPECT_THAT(strict.summary, HasSubstr("1 passed when run again"));
  EXPECT_THAT(strict.summary, HasSubstr("SKRIVO_TEST_STRICT=1, so each case that needed a second run fails the run"));
}

} // namespace
} // namespace testservices
