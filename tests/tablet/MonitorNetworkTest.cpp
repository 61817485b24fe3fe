// skrivo-monitor --network when no session answers: it says so, gives up after 10 s and
// never claims to be listening, with or without --send.
#include "LoggedProcess.h"
#include "UdpPorts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <thread>
#include <vector>

namespace {

using testing::HasSubstr;
using testing::Not;
using namespace std::chrono_literals;

TEST(MonitorNetwork, GivesUpWhenNoSessionAnswersAndSaysSo) {
  // One port where a socket stays silent, as a host that drops the invitations, and one that
  // nothing listens on, as a wrong port.
  testservices::LoopbackSocket silent(0);
  const std::uint16_t closed = testservices::freeLoopbackPair();
  struct Case {
    std::string what;
    std::vector<std::string> arguments;
  };
  const std::vector<Case> cases = {
      {"silent host", {"--network", "127.0.0.1:" + std::to_string(silent.port())}},
      {"closed port", {"--network", "127.0.0.1:" + std::to_string(closed)}},
      {"closed port, --send", {"--network", "127.0.0.1:" + std::to_string(closed), "--send", "play"}},
  };
  std::vector<std::unique_ptr<testservices::LoggedProcess>> monitors;
  for (const Case& c : cases) {
    std::vector<std::string> argv{MONITOR_PATH};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    monitors.push_back(std::make_unique<testservices::LoggedProcess>(argv, "monitor"));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    testservices::LoggedProcess& monitor = *monitors[i];
    const std::string& port = cases[i].arguments[1];
    EXPECT_TRUE(monitor.waitForLine("no network MIDI session answered at " + port + " within 10 s", 30s))
        << cases[i].what << ":\n" << monitor.text();
    for (const auto until = std::chrono::steady_clock::now() + 10s;
         monitor.running() && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(10ms);
    }
    const std::optional<platform::process::Termination> ended = monitor.stop(SIGKILL);
    ASSERT_TRUE(ended) << cases[i].what;
    EXPECT_EQ(ended->exitCode(), 1) << cases[i].what << ":\n" << monitor.text();
    EXPECT_THAT(monitor.text(), Not(HasSubstr("listening"))) << cases[i].what;
    EXPECT_THAT(monitor.text(), Not(HasSubstr("input port"))) << cases[i].what;
  }
}

} // namespace
