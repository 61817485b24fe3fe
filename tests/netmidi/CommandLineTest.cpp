// skrivo-netmidi's command line: values it cannot use are usage errors (exit 2) that say why.
#include "LoggedProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

namespace skrivotest {
namespace {

TEST(NetmidiCommandLine, UnusableValuesAreUsageErrorsThatSayWhy) {
  struct Case {
    std::vector<std::string> arguments;
    const char* message;
  };
  const Case cases[] = {
      // Peers tell the control port from the data port by parity.
      {{"--port", "5005"}, "--port wants an even number"},
      {{"--port=5007"}, "--port wants an even number"},
      {{"--journal=maybe"}, "--journal wants on or off, not \"maybe\""},
      {{"--journal"}, "missing value: --journal"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{SKRIVO_NETMIDI_BINARY, "--no-jack", "--no-dns-sd"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    testservices::LoggedProcess process(argv, "netmidi-command-line");
    EXPECT_TRUE(process.waitForLine(c.message, std::chrono::seconds(10))) << c.message << ": " << process.text();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (process.running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto ended = process.stop(SIGKILL); // it has ended by itself: only its status is read
    ASSERT_TRUE(ended) << c.message;
    EXPECT_EQ(ended->exitCode(), 2) << c.message << ": " << process.text();
  }
}

// --help, the README and the manual say the same of JACK: one client, two ports a participant.
TEST(NetmidiCommandLine, HelpReadmeAndManualDescribeTheOneJackClient) {
  testservices::LoggedProcess help({SKRIVO_NETMIDI_BINARY, "--help"}, "netmidi-help");
  ASSERT_TRUE(help.waitForLine("--version", std::chrono::seconds(10))) << help.text();
  const char* source = std::getenv("SKRIVO_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  const auto read = [source](const char* path) {
    std::ifstream file(std::string(source) + "/" + path);
    return std::string(std::istreambuf_iterator<char>(file), {});
  };
  const std::pair<std::string, std::string> texts[] = {
      {"--help", help.text()}, {"README", read("netmidi/README.md")}, {"manual", read("netmidi/skrivo-netmidi.1")}};
  for (const auto& [what, text] : texts) {
    std::string flat;
    for (const char c : text) {
      flat += c == '\n' ? ' ' : c; // wrapped lines read as one
    }
    EXPECT_NE(flat.find("one JACK client, named after the session"), std::string::npos) << what;
    EXPECT_EQ(flat.find("JACK clients"), std::string::npos) << what;
  }
}

} // namespace
} // namespace skrivotest
