#include "support/KzTaskEx.h"

#include "TaskFixture.h"

#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <latch>
#include <mutex>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <thread>

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class KzTaskExTest : public TaskFixture {};

std::string text(const std::optional<KzData>& data) { return data ? std::string(data->view()) : "<none>"; }

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

TEST(KzTaskExData, BytesGrowingPastTheHeapIntoAMappingStayIntact) {
  std::string expected;
  KzData data;
  for (int i = 0; expected.size() < 20'000'000; ++i) {
    const std::string piece(static_cast<std::size_t>(1000 + i * 37 % 70000), static_cast<char>('a' + i % 26));
    expected += piece;
    data.append(piece);
  }
  EXPECT_EQ(data.view(), expected);
  KzData copy = data;
  data.shrinkToFit();
  EXPECT_EQ(data.view(), expected);
  EXPECT_EQ(copy, data);
  KzData moved = std::move(copy);
  EXPECT_EQ(moved.view(), expected);
  EXPECT_TRUE(copy.empty());
}

TEST_F(KzTaskExTest, RefusesBundlesFilesWithoutExecutePermissionAndMissingPaths) {
  const fs::path bundle = home_.root() / "Tool.app";
  fs::create_directories(bundle / "Contents");
  fs::permissions(bundle, fs::perms::all);
  const fs::path plain = home_.root() / "plain.sh";
  writeWhole(plain, "#!/bin/sh\ntouch ran\n");
  const std::string missing = (home_.root() / "missing").string();

  for (const std::string& path : {bundle.string(), plain.string(), missing, std::string()}) {
    SCOPED_TRACE(path);
    const std::string printed = printedBy([&] {
      EXPECT_FALSE(KzTaskEx::runTask(path));
      EXPECT_EQ(KzTaskEx::terminationCodeFromTask(path), -1);
      EXPECT_EQ(KzTaskEx::dataFromTask(path), std::nullopt);
      EXPECT_EQ(KzTaskEx::stringFromTask(path), "");
      KzTaskEx::runTaskAndReturn(path);
    });
    const std::string line = "Error: " + path + " is not executable";
    EXPECT_EQ(occurrences(printed, line + "\n"), 5u);
    EXPECT_EQ(occurrences(logText(), line + "\n"), 5u);
  }
  EXPECT_FALSE(fs::exists(home_.root() / "ran"));
}

TEST_F(KzTaskExTest, GivesTheExitStatusOrTheSignalThatEndedTheChild) {
  const std::string three = script("three.sh", "exit 3");
  const std::string killed = script("killed.sh", "kill -KILL $$");
  EXPECT_EQ(KzTaskEx::terminationCodeFromTask(three), 3);
  EXPECT_EQ(KzTaskEx::terminationCodeFromTask(killed), SIGKILL);
  EXPECT_TRUE(KzTaskEx::runTask(three));
  EXPECT_TRUE(KzTaskEx::runTask(killed));
}

TEST_F(KzTaskExTest, TaskSlotNamesTheChildOfTheRun) {
  const std::string three = script("three.sh", "exit 3");
  std::shared_ptr<KzTask> task;
  EXPECT_TRUE(KzTaskEx::runTask(three, {}, &task));
  ASSERT_TRUE(task);
  EXPECT_EQ(task->launchPath(), three);
  EXPECT_EQ(task->terminationStatus(), 3);
  task.reset();
  EXPECT_EQ(KzTaskEx::terminationCodeFromTask(three, {}, &task), 3);
  ASSERT_TRUE(task);
  EXPECT_FALSE(task->isRunning());
}

TEST_F(KzTaskExTest, GivesStandardOutputElseStandardErrorElseEmptyBytes) {
  struct Case {
    const char* body;
    const char* expected;
  };
  const Case cases[] = {
      {"printf out; printf err >&2", "out"},
      {"printf err >&2", "err"},
      {"true", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const std::optional<KzData> data = KzTaskEx::dataFromTask(script("child.sh", c.body));
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(data->view(), c.expected);
  }
}

TEST_F(KzTaskExTest, WithoutLogOutputTheChildWritesToTheCallersOutput) {
  const std::string both = script("both.sh", "printf out; printf err >&2");
  const std::string quiet = script("quiet.sh", "printf out");
  std::optional<KzData> fromBoth;
  std::optional<KzData> fromQuiet;
  const std::string printed = printedBy([&] {
    fromBoth = KzTaskEx::dataFromTask(both, {}, nullptr, std::nullopt, false);
    fromQuiet = KzTaskEx::dataFromTask(quiet, {}, nullptr, std::nullopt, false);
  });
  EXPECT_EQ(text(fromBoth), "err");
  EXPECT_EQ(text(fromQuiet), "");
  EXPECT_EQ(printed, "outout");
}

TEST_F(KzTaskExTest, ArgumentsAndEnvironmentReachTheChildAsGiven) {
  const std::string echo = script("args.sh", "for a in \"$@\"; do printf '[%s]' \"$a\"; done");
  EXPECT_EQ(text(KzTaskEx::dataFromTask(echo, {"a b", "$HOME", "*", "", "; rm -rf x"})),
            "[a b][$HOME][*][][; rm -rf x]");
  EXPECT_EQ(text(KzTaskEx::dataFromTask("/usr/bin/env", {}, nullptr, KzTaskEnvironment{{"ONLY", "this one"}})),
            "ONLY=this one\n");
}

TEST_F(KzTaskExTest, ChildInheritsOnlyItsThreeStandardStreams) {
  // A descriptor of the caller's without close-on-exec, as careless code leaves them.
  const int leaked = open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  const std::optional<std::string> listing = KzTaskEx::stringFromTask("/bin/ls", {"-1", "/proc/self/fd"});
  close(leaked);
  // 3 is the folder that ls itself opens to list it.
  EXPECT_EQ(listing, "0\n1\n2\n3\n");
}

TEST_F(KzTaskExTest, StandardInputIsAnEmptyPipe) {
  const std::string reader = script("reader.sh", "if read line; then echo got; else echo end; fi");
  EXPECT_EQ(KzTaskEx::stringFromTask(reader), "end\n");
  EXPECT_EQ(KzTaskEx::stringFromTask("/bin/cat"), "");
}

TEST_F(KzTaskExTest, ChildFillingStandardErrorWhileOutputStaysOpenDoesNotHang) {
  const std::string noisy =
      script("noisy.sh", "head -c 3000000 /dev/zero >&2; printf out; head -c 3000000 /dev/zero >&2");
  EXPECT_EQ(text(KzTaskEx::dataFromTask(noisy)), "out");
  const std::string onlyError = script("error.sh", "head -c 3000000 /dev/zero >&2");
  const std::optional<KzData> error = KzTaskEx::dataFromTask(onlyError);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->size(), 3000000u);
}

TEST_F(KzTaskExTest, StringDecodingGivesNoStringForBytesNotValidInTheEncoding) {
  const std::string accented = script("accented.sh", "printf 'caf\\303\\251'");
  EXPECT_EQ(KzTaskEx::stringFromTask(accented), std::nullopt);
  EXPECT_EQ(KzTaskEx::stringFromTask(accented, {}, KzTaskEx::utf8Encoding, nullptr), "caf\xc3\xa9");
  const std::string broken = script("broken.sh", "printf 'a\\303'");
  EXPECT_EQ(KzTaskEx::stringFromTask(broken, {}, KzTaskEx::utf8Encoding, nullptr), std::nullopt);
  EXPECT_EQ(KzTaskEx::stringFromTask(script("plain.sh", "printf plain")), "plain");
}

TEST_F(KzTaskExTest, StringDecodingReadsThePlatformsOtherEncodings) {
  namespace encoding = platform::text::encoding;
  struct Case {
    const char* printed; // printf's octal escapes
    std::uint64_t encoding;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"caf\\351", encoding::isoLatin1, "caf\xC3\xA9"},
      {"plain", encoding::isoLatin1, "plain"},
      {"\\335\\376", encoding::isoLatin5, "\xC4\xB0\xC5\x9F"},
      {"\\376\\377\\000o\\000k", encoding::utf16, "ok"},
      {"\\377\\376o\\000k\\000", encoding::utf16, "ok"},
      {"\\000o\\000k", encoding::utf16BigEndian, "ok"},
      {"o\\000k\\000", encoding::utf16LittleEndian, "ok"},
      {"o\\000k", encoding::utf16LittleEndian, std::nullopt},
      {"plain", 2, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.printed);
    const std::string child = script("encoded.sh", std::string("printf '") + c.printed + "'");
    EXPECT_EQ(KzTaskEx::stringFromTask(child, {}, c.encoding, nullptr), c.expected);
    EXPECT_EQ(KzTaskEx::stringFromTask(child, {}, c.encoding, 5.0), c.expected);
  }
}

TEST_F(KzTaskExTest, ChildThatCannotStartIsReportedAsTheOperationSays) {
  // Executable, but no program: the system refuses to start it.
  const fs::path notAProgram = home_.root() / "text";
  writeWhole(notAProgram, "no interpreter line\n");
  fs::permissions(notAProgram, fs::perms::owner_all);
  const std::string path = notAProgram.string();
  const std::string line = "Exception running task " + path + ": ";

  const std::string quiet = printedBy([&] { EXPECT_FALSE(KzTaskEx::runTask(path)); });
  EXPECT_THAT(quiet, Not(HasSubstr(line)));
  EXPECT_EQ(occurrences(logText(), line), 1u);

  const std::string printed = printedBy([&] {
    EXPECT_EQ(KzTaskEx::dataFromTask(path), std::nullopt);
    EXPECT_EQ(KzTaskEx::stringFromTask(path), "");
  });
  EXPECT_EQ(occurrences(printed, line), 2u);
  EXPECT_EQ(occurrences(logText(), line), 3u);

  EXPECT_THROW(KzTaskEx::terminationCodeFromTask(path), std::system_error);
  EXPECT_THROW(KzTaskEx::runTaskAndReturn(path), std::system_error);
}

TEST_F(KzTaskExTest, TimedRunTerminatesTheChildOnceTheTimeIsUp) {
  const std::string sleeper = script("sleeper.sh", "exec sleep 30");
  const std::string line = "Task " + sleeper + " timed out. Terminating...";
  struct Case {
    double timeout;
    std::function<int64_t(double)> run;
  };
  KzTaskEx runner;
  const Case cases[] = {
      {1.0, [&](double t) { return runner.terminationCodeFromTask(sleeper, {}, std::chrono::duration<double>(t)); }},
      {0.5, [&](double t) { return KzTaskEx::terminationCodeFromTask(sleeper, {}, t); }},
      {0.3, [&](double t) {
         runner.runTask(sleeper, {}, std::chrono::duration<double>(t));
         return int64_t{SIGTERM};
       }},
  };
  std::size_t expectedLines = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timeout);
    const auto start = Clock::now();
    std::string printed = printedBy([&] { EXPECT_EQ(c.run(c.timeout), SIGTERM); });
    const double elapsed = secondsSince(start);
    EXPECT_GE(elapsed, c.timeout);
    EXPECT_LT(elapsed, c.timeout + 15);
    EXPECT_EQ(occurrences(printed, line + "\n"), 1u);
    EXPECT_EQ(occurrences(logText(), line), ++expectedLines);
    EXPECT_EQ(runner.theTask(), nullptr);
  }
}

// Children that ignore the request to terminate: one that would end by itself much
// later, one that never would. Each is killed a grace period after the request.
TEST_F(KzTaskExTest, TimedRunKillsAChildThatIgnoresTheRequestToTerminate) {
  const std::string late = script("late.sh", "trap '' TERM; exec sleep 8");
  const std::string never = script("never.sh", "trap '' TERM; exec sleep infinity");
  const std::string talkative = script("talkative.sh", "trap '' TERM; echo partial; exec sleep infinity");
  struct Case {
    std::string path;
    std::function<int64_t()> run;
  };
  KzTaskEx runner;
  const Case cases[] = {
      {late, [&] { return runner.terminationCodeFromTask(late, {}, 1s); }},
      {never, [&] { return KzTaskEx::terminationCodeFromTask(never, {}, 1.0); }},
      {never, [&] {
         runner.runTask(never, {}, 1s);
         return int64_t{SIGKILL};
       }},
      {talkative, [&] {
         EXPECT_EQ(text(KzTaskEx::dataFromTask(talkative, {}, 1.0)), "partial\n");
         return int64_t{SIGKILL};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string killing = "Task " + c.path + " still running 2 s after the request to terminate. Killing...";
    const std::size_t before = occurrences(logText(), killing);
    const auto start = Clock::now();
    const std::string printed = printedBy([&] { EXPECT_EQ(c.run(), SIGKILL); });
    const double elapsed = secondsSince(start);
    EXPECT_GE(elapsed, 3.0);
    EXPECT_LT(elapsed, 6.0);
    EXPECT_EQ(occurrences(printed, "Task " + c.path + " timed out. Terminating...\n"), 1u);
    EXPECT_EQ(occurrences(printed, killing + "\n"), 1u);
    EXPECT_EQ(occurrences(logText(), killing), before + 1);
  }
  EXPECT_TRUE(eventually(hasNoChild));
}

TEST_F(KzTaskExTest, TimedDataGivesWhatWasReadBeforeTheEnd) {
  const std::string partial = script("partial.sh", "printf partial; exec sleep 30");
  EXPECT_EQ(text(KzTaskEx::dataFromTask(partial, {}, 0.5)), "partial");
  EXPECT_EQ(KzTaskEx::stringFromTask(partial, {}, 0.5), "partial");
  EXPECT_EQ(KzTaskEx::stringFromTask(partial, {}, KzTaskEx::utf8Encoding, 0.5), "partial");
}

// Children that leave a child of their own holding the pipes open long after the time-out,
// whether they are terminated or end by themselves.
TEST_F(KzTaskExTest, TimedDataEndsAtItsTimeOutThoughAGrandchildHoldsThePipes) {
  struct Case {
    const char* body;
    const char* expected;
  };
  const Case cases[] = {
      {"printf partial; sleep 60 & echo $! > grandchild; exec sleep 30", "partial"},
      {"printf partial; sleep 60 >/dev/null & echo $! > grandchild; exec sleep 30", "partial"},
      {"printf partial; sleep 60 2>/dev/null & echo $! > grandchild", "partial"},
      {"printf err >&2; sleep 60 & echo $! > grandchild; exec sleep 30", "err"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const std::string parent = script("parent.sh", "cd '" + home_.root().string() + "'; " + c.body);
    const auto start = Clock::now();
    EXPECT_EQ(text(KzTaskEx::dataFromTask(parent, {}, 0.5)), c.expected);
    EXPECT_LT(secondsSince(start), 10.0);
    const std::string grandchild = readWhole(home_.root() / "grandchild");
    ASSERT_FALSE(grandchild.empty());
    kill(std::stoi(grandchild), SIGKILL);
  }
}

TEST_F(KzTaskExTest, RunEndingBeforeItsTimeOutLeavesNoWatcherToEndALaterRun) {
  const std::string quick = script("quick.sh", "exit 0");
  const std::string sleeper = script("sleeper.sh", "exec sleep 30");
  KzTaskEx runner;
  const std::size_t threadsBefore = threads();
  // Time enough for a shell that waits for a CPU to start, and still well short of the next run's.
  EXPECT_EQ(runner.terminationCodeFromTask(quick, {}, 1s), 0);
  EXPECT_EQ(threads(), threadsBefore);
  // Had the first watcher survived, it would end this child within 1 s.
  const auto start = Clock::now();
  EXPECT_EQ(runner.terminationCodeFromTask(sleeper, {}, 2s), SIGTERM);
  EXPECT_GE(secondsSince(start), 2.0);
  const std::string log = logText();
  EXPECT_THAT(log, Not(HasSubstr("Task " + quick)));
  EXPECT_EQ(occurrences(log, "Task " + sleeper + " timed out. Terminating..."), 1u);
}

TEST_F(KzTaskExTest, TimeOutOfZeroEndsTheChildAtOnceAndNoneLetsItFinish) {
  const std::string sleeper = script("sleeper.sh", "exec sleep 30");
  EXPECT_EQ(KzTaskEx::terminationCodeFromTask(sleeper, {}, 0.0), SIGTERM);
  const std::string brief = script("brief.sh", "sleep 0.2; exit 4");
  EXPECT_EQ(KzTaskEx::terminationCodeFromTask(brief, {}, std::numeric_limits<double>::infinity()), 4);
  EXPECT_EQ(KzTaskEx::terminationCodeFromTask(brief, {}, std::nan("")), 4);
}

TEST_F(KzTaskExTest, ManyRunsLeaveNoDescriptorAndNoChild) {
  const std::string output = script("output.sh", "echo out; echo err >&2");
  // Whatever stays for the whole process: the log's file, the reaper of children that
  // outlive their pipes (this one does).
  ASSERT_TRUE(KzTaskEx::dataFromTask(script("lingering.sh", "exec >&- 2>&-; sleep 0.1")));
  ASSERT_TRUE(eventually(hasNoChild));
  logText();
  const std::size_t descriptors = openDescriptors();
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(KzTaskEx::runTask("/bin/true"));
    ASSERT_EQ(text(KzTaskEx::dataFromTask(output)), "out\n");
  }
  // A child may end a moment after the end of its pipes; the reaper takes it then.
  EXPECT_TRUE(eventually(hasNoChild));
  EXPECT_EQ(openDescriptors(), descriptors);
}

TEST_F(KzTaskExTest, ChildrenLeftRunningAreReapedWhenTheyEnd) {
  const std::string brief = script("brief.sh", "sleep 0.2");
  for (int i = 0; i < 20; ++i) {
    KzTaskEx::runTaskAndReturn(brief);
  }
  // Ends its pipes at once, then runs on after the run has returned.
  const std::string lingering = script("lingering.sh", "exec >&- 2>&-; sleep 0.2");
  EXPECT_EQ(text(KzTaskEx::dataFromTask(lingering)), "");
  EXPECT_TRUE(eventually(hasNoChild));
}

// Collects what an asynchronous run hands over.
class Collector : public KzTaskExDelegate {
public:
  void taskData(const KzData& data, KzTaskEx& runner, const KzTaskContext& object) {
    std::lock_guard lock(mutex_);
    runner_ = &runner;
    object_ = object.get();
    if (data.empty()) {
      ++ends_;
    } else {
      pieces_.push_back(std::string(data.view()));
    }
    changed_.notify_all();
  }

  bool waitForEnd() {
    return waitFor([this] { return ends_ > 0; });
  }
  bool waitForOutput(const std::string& expected) {
    return waitFor([&] { return joinedLocked() == expected; });
  }
  std::string joined() {
    std::lock_guard lock(mutex_);
    return joinedLocked();
  }
  int ends() {
    std::lock_guard lock(mutex_);
    return ends_;
  }
  std::size_t pieces() {
    std::lock_guard lock(mutex_);
    return pieces_.size();
  }
  const void* object() {
    std::lock_guard lock(mutex_);
    return object_;
  }
  KzTaskEx* runner() {
    std::lock_guard lock(mutex_);
    return runner_;
  }

private:
  bool waitFor(const std::function<bool()>& condition) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, condition);
  }
  std::string joinedLocked() const {
    std::string whole;
    for (const std::string& piece : pieces_) {
      whole += piece;
    }
    return whole;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> pieces_;
  int ends_ = 0;
  const void* object_ = nullptr;
  KzTaskEx* runner_ = nullptr;
};

// A delegate of a class that has no operation to receive output.
class Bystander : public KzTaskExDelegate {};

TEST_F(KzTaskExTest, AsyncRunHandsOverTheWholeOutputThenOneEmptyCallThenIsIdle) {
  const std::string lines =
      script("lines.sh", "for i in 1 2 3; do echo line$i; sleep 0.05; done; head -c 300000 /dev/zero");
  auto collector = std::make_shared<Collector>();
  auto context = std::make_shared<int>(7);
  {
    KzTaskEx runner;
    runner.asyncDataFromTask(lines, {}, collector, &Collector::taskData, context);
    ASSERT_TRUE(collector->waitForEnd());
    EXPECT_TRUE(eventually([&] { return runner.theTask() == nullptr; }));
    EXPECT_TRUE(eventually([&] { return collector.use_count() == 1 && context.use_count() == 1; }));
    EXPECT_EQ(collector->runner(), &runner);
  }
  EXPECT_EQ(collector->joined(), "line1\nline2\nline3\n" + std::string(300000, '\0'));
  EXPECT_GE(collector->pieces(), 3u);
  EXPECT_EQ(collector->ends(), 1);
  EXPECT_EQ(collector->object(), context.get());
}

TEST_F(KzTaskExTest, AsyncRunGetsTheEnvironmentGivenAndNoContext) {
  auto collector = std::make_shared<Collector>();
  KzTaskEx runner;
  runner.asyncDataFromTask("/usr/bin/env", {}, collector, &Collector::taskData, nullptr, KzTaskEnvironment{{"K", "v"}});
  ASSERT_TRUE(collector->waitForEnd());
  EXPECT_EQ(collector->joined(), "K=v\n");
  EXPECT_EQ(collector->object(), nullptr);
}

TEST_F(KzTaskExTest, TerminateTaskFromAnotherThreadEndsTheRunWithoutFurtherCalls) {
  const std::string talker = script("talker.sh", "echo started; exec sleep 30");
  auto collector = std::make_shared<Collector>();
  KzTaskEx runner;
  runner.asyncDataFromTask(talker, {}, collector, &Collector::taskData, nullptr);
  ASSERT_TRUE(collector->waitForOutput("started\n"));
  const std::shared_ptr<KzTask> child = runner.theTask();
  ASSERT_TRUE(child);
  std::thread([&] { runner.terminateTask(); }).join();
  child->waitUntilExit();
  EXPECT_EQ(child->terminationStatus(), SIGTERM);
  EXPECT_EQ(runner.theTask(), nullptr);
  // The call that handed over "started" may still be returning.
  EXPECT_TRUE(eventually([&] { return collector.use_count() == 1; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(collector->ends(), 0);
}

TEST_F(KzTaskExTest, SecondAsyncRunEndsTheFirstOne) {
  const std::string talker = script("talker.sh", "echo first; exec sleep 30");
  auto first = std::make_shared<Collector>();
  auto second = std::make_shared<Collector>();
  KzTaskEx runner;
  runner.asyncDataFromTask(talker, {}, first, &Collector::taskData, nullptr);
  ASSERT_TRUE(first->waitForOutput("first\n"));
  const std::shared_ptr<KzTask> firstChild = runner.theTask();
  runner.asyncDataFromTask("/bin/echo", {"second"}, second, &Collector::taskData, nullptr);
  ASSERT_TRUE(second->waitForEnd());
  firstChild->waitUntilExit();
  EXPECT_EQ(firstChild->terminationStatus(), SIGTERM);
  EXPECT_EQ(first->ends(), 0);
  EXPECT_EQ(second->joined(), "second\n");
}

TEST_F(KzTaskExTest, AsyncRunsReplacedInQuickSuccessionLeaveNoChildRunning) {
  const std::string sleeper = script("sleeper.sh", "exec sleep 30");
  auto replaced = std::make_shared<Collector>();
  auto last = std::make_shared<Collector>();
  KzTaskEx runner;
  for (int i = 0; i < 20; ++i) {
    runner.asyncDataFromTask(sleeper, {}, replaced, &Collector::taskData, nullptr);
  }
  runner.asyncDataFromTask("/bin/echo", {"last"}, last, &Collector::taskData, nullptr);
  ASSERT_TRUE(last->waitForEnd());
  EXPECT_EQ(last->joined(), "last\n");
  EXPECT_EQ(replaced->ends(), 0);
  EXPECT_TRUE(eventually(hasNoChild));
}

// Each open descriptor of this process and what it leads to.
std::set<std::string> openDescriptorTargets() {
  std::set<std::string> targets;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    targets.insert(entry.path().filename().string() + " -> " + fs::read_symlink(entry.path(), error).string());
  }
  return targets;
}

TEST_F(KzTaskExTest, ManyAsyncRunsToTheEndOrEndedEarlyLeaveNoDescriptor) {
  const std::string talker = script("talker.sh", "echo started; exec sleep 30");
  const auto runOnce = [&](bool endEarly) {
    auto collector = std::make_shared<Collector>();
    KzTaskEx runner;
    if (endEarly) {
      runner.asyncDataFromTask(talker, {}, collector, &Collector::taskData, nullptr);
      ASSERT_TRUE(collector->waitForOutput("started\n"));
      runner.terminateTask();
    } else {
      runner.asyncDataFromTask("/bin/echo", {"done"}, collector, &Collector::taskData, nullptr);
      ASSERT_TRUE(collector->waitForEnd());
    }
  };
  // Whatever stays for the whole process: the log's file, the reaper of children that
  // outlive their runs (this one does).
  runOnce(true);
  ASSERT_TRUE(KzTaskEx::dataFromTask(script("lingering.sh", "exec >&- 2>&-; sleep 0.1")));
  ASSERT_TRUE(eventually(hasNoChild));
  logText();
  const std::set<std::string> descriptors = openDescriptorTargets();
  for (int i = 0; i < 200; ++i) {
    runOnce(i % 2 == 1);
  }
  EXPECT_TRUE(eventually(hasNoChild));
  eventually([&] { return openDescriptorTargets() == descriptors; });
  EXPECT_EQ(openDescriptorTargets(), descriptors);
}

// The descriptors beyond the standard streams that a child holds when the host starts it
// by itself, with fork and exec and without closing anything, as careless code does.
std::vector<std::string> inheritedByAPlainChild() {
  int listing[2];
  if (pipe2(listing, O_CLOEXEC) != 0) {
    return {"pipe2 failed"};
  }
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(listing[1], STDOUT_FILENO);
    execl("/bin/sh", "sh", "-c", "cd /proc/$$/fd && for fd in *; do [ $fd -gt 2 ] && readlink $fd; done; true",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(listing[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t count; (count = read(listing[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(count));
  }
  close(listing[0]);
  waitpid(pid, nullptr, 0);
  std::vector<std::string> targets;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    targets.push_back(line);
  }
  return targets;
}

TEST_F(KzTaskExTest, AChildTheHostStartsByItselfInheritsNoneOfTheRunnersDescriptors) {
  const std::string marker = (home_.root() / "running").string();
  const std::string talker = script("talker.sh", "echo started; touch '" + marker + "'; exec sleep 30");
  // What the test's own parent left open without close-on-exec is not the runner's.
  const std::vector<std::string> before = inheritedByAPlainChild();

  auto collector = std::make_shared<Collector>();
  KzTaskEx asynchronous;
  asynchronous.asyncDataFromTask(talker, {}, collector, &Collector::taskData, nullptr);
  ASSERT_TRUE(collector->waitForOutput("started\n"));
  EXPECT_EQ(inheritedByAPlainChild(), before);
  asynchronous.terminateTask();
  fs::remove(marker);

  KzTaskEx timed;
  std::thread reading([&] { timed.dataFromTask(talker, {}, 30s); });
  const bool started = eventually([&] { return fs::exists(marker); });
  const std::vector<std::string> during = inheritedByAPlainChild();
  timed.timeout();
  reading.join();
  ASSERT_TRUE(started);
  EXPECT_EQ(during, before);
}

TEST_F(KzTaskExTest, AsyncRunWhoseDelegateLacksTheOperationRunsToTheEnd) {
  const std::string marker = (home_.root() / "ran").string();
  const std::string child = script("child.sh", "echo output; touch '" + marker + "'");
  auto bystander = std::make_shared<Bystander>();
  KzTaskEx runner;
  runner.asyncDataFromTask(child, {}, bystander, &Collector::taskData, nullptr);
  EXPECT_TRUE(eventually([&] { return runner.theTask() == nullptr && bystander.use_count() == 1; }));
  EXPECT_TRUE(fs::exists(marker));
}

TEST_F(KzTaskExTest, ATaskLaunchedFromTwoThreadsAtOnceStartsOneChild) {
  for (int i = 0; i < 50; ++i) {
    KzTask task({.path = "/bin/true"});
    std::atomic<int> launched{0};
    std::latch ready(2);
    const auto launch = [&] {
      ready.arrive_and_wait();
      try {
        task.launch();
        ++launched;
      } catch (const std::logic_error&) {
      }
    };
    std::thread other(launch);
    launch();
    other.join();
    ASSERT_EQ(launched, 1);
    task.waitUntilExit();
  }
  EXPECT_TRUE(eventually(hasNoChild));
}

TEST_F(KzTaskExTest, AsyncRefusalsAreLoggedAndCallNobody) {
  auto collector = std::make_shared<Collector>();
  KzTaskEx never;
  const std::string printed = printedBy([&] { never.launchAsyncTask(); });
  EXPECT_EQ(printed, "Unable to launch async task - no task set\n");

  const std::string missing = (home_.root() / "missing").string();
  KzTaskEx runner;
  const std::string quiet = printedBy([&] {
    runner.asyncDataFromTask(missing, {}, collector, &Collector::taskData, nullptr);
    EXPECT_TRUE(eventually([] {
      return logText().find("Unable to launch async task - task does not exist or is not executable") !=
             std::string::npos;
    }));
  });
  EXPECT_EQ(quiet, "");
  EXPECT_THAT(logText(), HasSubstr("Unable to launch async task - no task set"));
  // The refused run stays configured.
  EXPECT_NE(runner.theTask(), nullptr);
  EXPECT_EQ(collector->ends(), 0);
  EXPECT_EQ(collector->pieces(), 0u);
}

TEST_F(KzTaskExTest, AsyncRunStartedFromTheEndCallRunsToo) {
  class Chain : public KzTaskExDelegate {
  public:
    void taskData(const KzData& data, KzTaskEx& runner, const KzTaskContext&) {
      if (data.empty() && ++runs_ < 3) {
        runner.asyncDataFromTask("/bin/true", {}, self_.lock(), &Chain::taskData, nullptr);
      }
    }
    std::weak_ptr<Chain> self_;
    std::atomic<int> runs_{0};
  };
  auto chain = std::make_shared<Chain>();
  chain->self_ = chain;
  KzTaskEx runner;
  runner.asyncDataFromTask("/bin/true", {}, chain, &Chain::taskData, nullptr);
  EXPECT_TRUE(eventually([&] { return chain->runs_ == 3 && runner.theTask() == nullptr; }));
}

} // namespace
