// avxhost play: the effect driven over a range of frames as an editor plays it.

#include "ChildProcess.h"
#include "JackPeers.h"
#include "OfflineModule.h"
#include "PrivateJackServer.h"
#include "PrivateXServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using ::testing::HasSubstr;

// What a finished run of avxhost wrote and how it ended.
struct Finished {
  int status = -1;
  std::string out;
  std::string err;
};

std::string readAll(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Runs avxhost with its output into files: not a terminal, so one line per frame.
class AvxhostRun {
public:
  explicit AvxhostRun(std::vector<std::string> arguments) {
    const std::string base = ::testing::TempDir() + testservices::uniqueName("avxhost");
    out_ = base + ".out";
    err_ = base + ".err";
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv{const_cast<char*>(AVXHOST)};
    for (std::string& argument : arguments) {
      argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    const int failed = posix_spawn(&pid_, AVXHOST, &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    if (failed) {
      throw std::runtime_error("cannot start " + std::string(AVXHOST));
    }
  }

  Finished wait() {
    Finished run;
    waitpid(pid_, &run.status, 0);
    run.out = readAll(out_);
    run.err = readAll(err_);
    return run;
  }

  std::string outputSoFar() const { return readAll(out_); }

private:
  pid_t pid_ = -1;
  std::string out_, err_;
};

Finished avxhost(std::vector<std::string> arguments) { return AvxhostRun(std::move(arguments)).wait(); }

// The bundle as avxhost loads it: a copy whose feed is a loopback server of this test's.
const char* offlineBundle() { return skrivotest::offlineModule().bundle.path().c_str(); }

int exitCode(const Finished& run) { return WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1; }

TEST(SkrivoTCPlay, PrintsEachFrameWithItsTimecodes) {
  testservices::PrivateJackServer server;
  const Finished run = avxhost({"play", offlineBundle(), "--rate", "29.97", "--start", "01:00:00;00", "--drop-frame",
                           "--frames", "1000:1002", "--width", "64", "--height", "36"});
  EXPECT_EQ(exitCode(run), 0) << run.err;
  EXPECT_EQ(run.out, "frame 1000 01:00:33;10 offset 01:00:30;25\n"
                     "frame 1001 01:00:33;11 offset 01:00:30;26\n"
                     "frame 1002 01:00:33;12 offset 01:00:30;27\n");
}

TEST(SkrivoTCPlay, TheTabletReceivesWhatIsPrinted) {
  testservices::PrivateJackServer server;
  testservices::MidiDumpPeer tablet(testservices::uniqueName("tablet"));
  const Finished run = avxhost({"play", offlineBundle(), "--rate", "30", "--frames", "0:1", "--width", "8", "--height", "8"});
  ASSERT_EQ(exitCode(run), 0) << run.err;
  EXPECT_EQ(run.out, "frame 0 00:00:00:00 offset 23:59:57:15\n"
                     "frame 1 00:00:00:01 offset 23:59:57:16\n");
  // Per frame the offset timecode and the frame's own, then the last frame's own at the range's end.
  EXPECT_EQ(tablet.waitForEvents(5 * 8).size(), 5u * 8);
}

TEST(SkrivoTCPlay, RefusesWhatIsNoModuleOrNoOption) {
  const Finished missing = avxhost({"play", "/nonexistent/Nothing.avx"});
  EXPECT_EQ(exitCode(missing), 1);
  EXPECT_THAT(missing.err, HasSubstr("/nonexistent/Nothing.avx: no such file or folder"));

  const Finished wrongFrames = avxhost({"play", offlineBundle(), "--frames", "9:3"});
  EXPECT_EQ(exitCode(wrongFrames), 2);
  EXPECT_THAT(wrongFrames.err, HasSubstr("wrong value \"9:3\" for --frames"));

  const Finished noWindow = [] {
    testservices::PrivateJackServer server;
    unsetenv("DISPLAY");
    return avxhost({"play", offlineBundle(), "--window", "--frames", "0:0"});
  }();
  EXPECT_EQ(exitCode(noWindow), 1);
  EXPECT_THAT(noWindow.err, HasSubstr("--window needs an X display"));
}

// The last 32-bit frame number ends the range rather than wrapping round to the first.
TEST(SkrivoTCPlay, PlaysUpToTheLastFrameNumberAndEnds) {
  testservices::PrivateJackServer server;
  const Finished run = avxhost({"play", SKRIVO_BUNDLE, "--rate", "30", "--frames", "2147483646:2147483647", "--width",
                                "8", "--height", "8"});
  EXPECT_EQ(exitCode(run), 0) << run.err;
  EXPECT_EQ(run.out, "frame 2147483646 12:06:28:06 offset 12:06:25:21\n"
                     "frame 2147483647 12:06:28:07 offset 12:06:25:22\n");
}

// The tablet's play command becomes a space typed into the host's window.
TEST(SkrivoTCPlay, WindowReceivesTheTabletsTransportKeys) {
  testservices::PrivateJackServer server;
  testservices::PrivateXServer display;
  AvxhostRun play({"play", offlineBundle(), "--window", "--realtime", "--rate", "10", "--frames", "0:50", "--width",
                   "8", "--height", "8"});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (play.outputSoFar().find("window: open") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  testservices::MidiSenderPeer skrivo("Skrivo", {0x90, 0x5E, 0x7F});
  while (play.outputSoFar().find("key: space") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_THAT(play.outputSoFar(), HasSubstr("key: space"));
  const Finished run = play.wait();
  EXPECT_EQ(exitCode(run), 0) << run.err;
}

} // namespace
