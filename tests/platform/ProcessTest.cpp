#include "platform/Process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using platform::process::Launch;
using platform::process::Process;
using platform::process::Stream;
using platform::process::Termination;
using Clock = std::chrono::steady_clock;

Launch shell(const std::string& script) { return {.path = "/bin/sh", .arguments = {"-c", script}}; }

Launch shellWithOutput(const std::string& script) {
  Launch launch = shell(script);
  launch.output = Stream::pipe;
  return launch;
}

std::string outputOf(Launch launch) {
  launch.output = Stream::pipe;
  Process child = Process::start(launch);
  platform::process::StringSink output;
  EXPECT_EQ(child.readToEnd(&output, nullptr), platform::process::ReadEnd::finished);
  return output.text;
}

bool hasNoChild() {
  siginfo_t info{};
  return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD;
}

TEST(PlatformProcess, ReportsTheExitStatusAndInheritsNoDescriptor) {
  int leaked[2];
  ASSERT_EQ(pipe(leaked), 0); // without close-on-exec, as a careless host might have them
  const std::string check = "test ! -e /proc/self/fd/" + std::to_string(leaked[1]);
  Process child = Process::start(shell(check));
  const std::optional<Termination> ended = child.wait();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->exitCode(), 0);
  close(leaked[0]);
  close(leaked[1]);

  Process failing = Process::start(shell("exit 3"));
  EXPECT_EQ(failing.wait()->exitCode(), 3);
  Process killed = Process::start(shell("kill -KILL $$"));
  const Termination signalled = *killed.wait();
  EXPECT_TRUE(signalled.bySignal);
  EXPECT_EQ(signalled.number, SIGKILL);
  EXPECT_EQ(signalled.exitCode(), std::nullopt);
  EXPECT_THROW(Process::start({.path = "/no/such/program"}), std::system_error);
  EXPECT_THROW(Process::start({.path = "/bin/true", .arguments = {std::string("a\0b", 3)}}), std::invalid_argument);
  EXPECT_THROW(Process::start({.path = "/bin/true", .environment = platform::process::Environment{{"A=B", "c"}}}),
               std::invalid_argument);
}

TEST(PlatformProcess, StopAndLimitEndTheWaitButNotTheChild) {
  Process sleeper = Process::start({.path = "/bin/sleep", .arguments = {"30"}});
  std::stop_source stop;
  std::jthread stopper([&stop] {
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  EXPECT_EQ(sleeper.wait(stop.get_token()), std::nullopt);
  EXPECT_EQ(sleeper.wait({}, 100ms), std::nullopt);
  EXPECT_TRUE(sleeper.running());
}

// A child that ignores SIGTERM, and one that also never ends by itself: the grace
// period bounds both, and only they need SIGKILL.
TEST(PlatformProcess, EndKillsAChildThatOutlastsTheGracePeriod) {
  struct Case {
    const char* script;
    bool killed;
  };
  const Case cases[] = {
      {"exec sleep 30", false},
      {"trap '' TERM; exec sleep 8", true},
      {"trap '' TERM; exec sleep infinity", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Process child = Process::start(shell(c.script));
    // The shell must have set its trap before the signal comes.
    std::this_thread::sleep_for(200ms);
    const auto start = Clock::now();
    EXPECT_EQ(child.end(500ms), c.killed);
    EXPECT_LT(Clock::now() - start, 3s);
    EXPECT_EQ(child.termination()->number, c.killed ? SIGKILL : SIGTERM);
  }
}

TEST(PlatformProcess, AProcessThatGoesEndsItsChildUnlessDetached) {
  const auto start = Clock::now();
  pid_t pid = 0;
  {
    Process stubborn = Process::start(shell("trap '' TERM; exec sleep 30"));
    pid = stubborn.id();
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_LT(Clock::now() - start, Process::defaultGrace + 3s);
  EXPECT_NE(kill(pid, 0), 0);

  // The detached child runs on after its Process and is reaped once it ends.
  const std::filesystem::path marker = std::filesystem::temp_directory_path() /
                                       ("skrivo-detached-" + std::to_string(getpid()));
  Launch detached = shell("sleep 0.3; touch '" + marker.string() + "'");
  detached.detached = true;
  Process::start(detached);
  const auto deadline = Clock::now() + 20s;
  while (!(std::filesystem::exists(marker) && hasNoChild()) && Clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(std::filesystem::exists(marker));
  EXPECT_TRUE(hasNoChild());
  std::filesystem::remove(marker);
}

TEST(PlatformProcess, LaunchSettingsReachTheChild) {
  EXPECT_EQ(outputOf({.path = "/bin/pwd", .workingFolder = "/usr"}), "/usr\n");
  EXPECT_EQ(outputOf({.path = "/usr/bin/env", .environment = platform::process::Environment{{"ONLY", "this"}}}),
            "ONLY=this\n");
  setenv("SKRIVO_PROCESS_TEST", "before", 1);
  const platform::process::Environment changed = platform::process::environmentWith({{"SKRIVO_PROCESS_TEST", "after"}});
  EXPECT_EQ(outputOf({.path = "/usr/bin/printenv", .arguments = {"SKRIVO_PROCESS_TEST", "PATH"},
                      .environment = changed}),
            "after\n" + std::string(std::getenv("PATH")) + "\n");
  const std::string session = outputOf({.path = "/bin/sh",
                                        .arguments = {"-c", "echo $(cut -d' ' -f6 /proc/$$/stat) $$"},
                                        .newSession = true});
  const std::size_t space = session.find(' ');
  ASSERT_NE(space, std::string::npos);
  EXPECT_EQ(session.substr(0, space), session.substr(space + 1, session.size() - space - 2));
}

TEST(PlatformProcess, StandardStreamsArePipesTheNullDeviceOrTheCallersOwn) {
  Launch both = shell("cat; printf out; printf err >&2");
  both.input = Stream::pipe;
  both.output = Stream::pipe;
  both.error = Stream::pipe;
  Process child = Process::start(both);
  ASSERT_EQ(write(child.input(), "in ", 3), 3);
  child.closeInput();
  platform::process::StringSink output;
  platform::process::StringSink error;
  EXPECT_EQ(child.readToEnd(&output, &error), platform::process::ReadEnd::finished);
  EXPECT_EQ(output.text, "in out");
  EXPECT_EQ(error.text, "err");

  Launch quiet = shellWithOutput("printf kept; printf lost >&2");
  quiet.error = Stream::nullDevice;
  EXPECT_EQ(outputOf(quiet), "kept");

  int file[2];
  ASSERT_EQ(pipe2(file, O_CLOEXEC), 0);
  Launch toDescriptor = shell("printf given");
  toDescriptor.outputDescriptor = file[1];
  Process::start(toDescriptor).wait();
  close(file[1]);
  char text[16] = {};
  EXPECT_EQ(read(file[0], text, sizeof text), 5);
  EXPECT_STREQ(text, "given");
  close(file[0]);
}

TEST(PlatformProcess, ReadingStopsOnRequestAndAtItsLimit) {
  Process talker = Process::start(shellWithOutput("echo first; exec sleep 30"));
  platform::process::StringSink output;
  EXPECT_EQ(talker.readToEnd(&output, nullptr, {}, 300ms), platform::process::ReadEnd::timedOut);
  EXPECT_EQ(output.text, "first\n");
  std::stop_source stop;
  std::jthread stopper([&stop] {
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  EXPECT_EQ(talker.readToEnd(&output, nullptr, stop.get_token()), platform::process::ReadEnd::stopped);
}

// What the pipes hold at a moment, without waiting for their end: bounded while a writer
// goes on, whole once it has stopped.
TEST(PlatformProcess, ReadingWhatThePipesHoldReturnsThoughTheWriterGoesOn) {
  Process endless = Process::start(shellWithOutput("exec yes"));
  platform::process::StringSink output;
  EXPECT_EQ(endless.readToEnd(&output, nullptr, {}, 100ms), platform::process::ReadEnd::timedOut);
  output.text.clear();
  endless.readHeld(&output, nullptr);
  EXPECT_LE(output.text.size(), Process::pipeCapacity);

  Launch both = shellWithOutput("printf out; printf err >&2; exec sleep 30");
  both.error = Stream::pipe;
  Process quiet = Process::start(both);
  platform::process::StringSink first;
  EXPECT_EQ(quiet.readToEnd(&first, nullptr, {}, 300ms), platform::process::ReadEnd::timedOut);
  platform::process::StringSink rest;
  platform::process::StringSink error;
  quiet.readHeld(&rest, &error);
  EXPECT_EQ(first.text + rest.text, "out");
  EXPECT_EQ(error.text, "err");
}

TEST(PlatformProcess, FindsProgramsOnlyInAbsoluteFoldersOfThePath) {
  setenv("PATH", "relative:/usr/bin:/bin", 1);
  EXPECT_EQ(platform::process::findProgram("sh"), "/usr/bin/sh");
  EXPECT_EQ(platform::process::findProgram("no-such-program-here"), std::nullopt);
  EXPECT_EQ(platform::process::findProgram("bin/sh"), std::nullopt);
  EXPECT_EQ(platform::process::findProgram(""), std::nullopt);
}

} // namespace
