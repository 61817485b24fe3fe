// skrivo-monitor as a user sees it: on a terminal (a pseudo-terminal here) the
// status stays above the line being typed; into a file, plain lines and no
// control codes. The timecodes come from the module playing in avxhost.
#include "ChildProcess.h"
#include "JackPeers.h"
#include "PrivateJackServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <pty.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

using testing::HasSubstr;
using testing::Not;
using namespace std::chrono_literals;

// A loopback port that nothing listens on.
int closedLoopbackPort() {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  close(s);
  return ntohs(address.sin_port);
}

// The module's update check, in the avxhost children, goes nowhere.
void keepTheModuleOffline() {
  const std::string proxy = "http://127.0.0.1:" + std::to_string(closedLoopbackPort());
  for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) {
    setenv(name, proxy.c_str(), 1);
  }
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");
}

// Plays three frames of 29.97 drop-frame from 01:00:00;00; gives what avxhost printed.
std::string playThreeFrames() {
  return testservices::runAndRead({AVXHOST_PATH, "play", SKRIVO_BUNDLE, "--rate", "29.97", "--drop-frame", "--start",
                                   "01:00:00;00", "--frames", "0:2", "--width", "8", "--height", "8"},
                                  30s);
}

// skrivo-monitor on the slave side of a pseudo-terminal, as a user's terminal runs it.
class TerminalRun {
public:
  explicit TerminalRun(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), MONITOR_PATH);
    std::vector<std::string> environment{"TERM=xterm"};
    for (char** variable = environ; *variable; ++variable) {
      if (!std::string_view(*variable).starts_with("TERM=")) {
        environment.emplace_back(*variable);
      }
    }
    // Everything the child needs is made before the fork.
    std::vector<char*> argv = pointers(arguments);
    std::vector<char*> envp = pointers(environment);
    winsize size{24, 120, 0, 0};
    pid_ = forkpty(&terminal_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    reader_ = std::thread([this] { readAll(); });
  }

  ~TerminalRun() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    reader_.join();
    close(terminal_);
  }

  void type(const std::string& keys) { [[maybe_unused]] auto n = write(terminal_, keys.data(), keys.size()); }

  std::string screen() const {
    std::lock_guard lock(mutex_);
    return text_;
  }

  // Waits (bounded) until `text` has appeared after `from`; gives where it starts, or npos.
  std::size_t waitFor(const std::string& text, std::size_t from = 0) const {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    std::size_t found;
    while ((found = screen().find(text, from)) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    return found;
  }

  // Ctrl-C, as the user stops it; gives the exit status, or -1 when the monitor has not
  // ended within a bound (the destructor then kills it).
  int interrupt() {
    type("\x03");
    int status = -1;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    pid_t ended = 0;
    while ((ended = waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    if (ended != pid_) {
      return -1;
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  termios settings() const {
    termios now{};
    tcgetattr(terminal_, &now);
    return now;
  }

private:
  static std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& text : texts) {
      result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
  }

  void readAll() {
    char chunk[4096];
    ssize_t n;
    // Ends with EIO once the child's side is closed.
    while ((n = read(terminal_, chunk, sizeof chunk)) > 0) {
      std::lock_guard lock(mutex_);
      text_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int terminal_ = -1;
  mutable std::mutex mutex_;
  std::string text_;
  std::thread reader_;
};

TEST(MonitorTerminal, KeepsWhatIsTypedBelowTheLabelledTimecodes) {
  testservices::PrivateJackServer server;
  keepTheModuleOffline();
  TerminalRun monitor({"--drop-frame"});
  ASSERT_NE(monitor.waitFor("listening as Skrivo:in"), std::string::npos) << monitor.screen();
  ASSERT_TRUE(testservices::waitForJackPort("Skrivo:in"));
  monitor.type("pl");
  ASSERT_NE(monitor.waitFor("> pl"), std::string::npos) << monitor.screen();

  EXPECT_THAT(playThreeFrames(), HasSubstr("frame 2 01:00:00;02 offset 00:59:57;17\n"));
  const std::size_t status = monitor.waitFor("offset 00:59:57;17  frame 01:00:00;02  timecodes 7  incomplete 0");
  ASSERT_NE(status, std::string::npos) << monitor.screen();
  // Drawn again with the status: the line being typed, still there.
  EXPECT_NE(monitor.waitFor("> pl", status), std::string::npos);

  monitor.type("ay\r");
  EXPECT_NE(monitor.waitFor("command sent: play (90 5E 7F)"), std::string::npos) << monitor.screen();
  EXPECT_EQ(monitor.interrupt(), 0);
  EXPECT_NE(monitor.waitFor("decoded 7 timecodes, 0 incomplete, 0 out of order"), std::string::npos);
  // The terminal echoes and edits lines again.
  EXPECT_EQ(monitor.settings().c_lflag & (ECHO | ICANON), static_cast<tcflag_t>(ECHO | ICANON));
}

TEST(MonitorTerminal, WritesPlainLabelledLinesIntoAFile) {
  testservices::PrivateJackServer server;
  keepTheModuleOffline();
  const std::string path = testing::TempDir() + testservices::uniqueName("monitor") + ".out";
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  testservices::ChildProcess monitor({MONITOR_PATH, "--drop-frame"}, file);
  close(file);
  ASSERT_TRUE(testservices::waitForJackPort("Skrivo:in"));

  playThreeFrames();
  std::this_thread::sleep_for(500ms); // the last messages on their way
  const std::optional<platform::process::Termination> ended = monitor.stop(SIGINT);
  EXPECT_TRUE(ended && ended->exitCode() == 0);
  std::stringstream written;
  written << std::ifstream(path).rdbuf();
  EXPECT_THAT(written.str(), Not(HasSubstr("\033")));
  EXPECT_THAT(written.str(), testing::StartsWith("offset 00:59:57;15\n"
                                                 "frame 01:00:00;00\n"
                                                 "offset 00:59:57;16\n"
                                                 "frame 01:00:00;01\n"
                                                 "offset 00:59:57;17\n"
                                                 "frame 01:00:00;02\n"
                                                 "frame 01:00:00;02\n"
                                                 "decoded 7 timecodes, 0 incomplete, 0 out of order, "));
}

} // namespace
