// What `cmake --install` puts in place for skrivo-netmidi's user unit: the unit starts the
// program under the prefix given, needs no unit a user manager lacks, and its drop-in for
// PipeWire's JACK runs the service so that a participant's ports show on a private PipeWire
// server's graph.
#include "ChildProcess.h"
#include "LoggedProcess.h"
#include "PrivateJackServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;
using namespace std::chrono_literals;

std::string contentsOf(const fs::path& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The words of the last ExecStart= line, the one systemd runs.
std::vector<std::string> execStart(const std::string& unit) {
  std::vector<std::string> words;
  std::istringstream lines(unit);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("ExecStart=")) {
      words.clear();
      std::istringstream split(line.substr(std::string("ExecStart=").size()));
      for (std::string word; split >> word;) {
        words.push_back(word);
      }
    }
  }
  return words;
}

class UserUnit : public testing::Test {
protected:
  static void SetUpTestSuite() {
    prefix_ = new fs::path(fs::temp_directory_path() / testservices::uniqueName("skrivo-install"));
    const std::string log = testservices::runAndRead(
        {"cmake", "--install", SKRIVO_BUILD_DIR, "--prefix", prefix_->string()}, 120s);
    ASSERT_TRUE(fs::exists(*prefix_ / "bin/skrivo-netmidi")) << log;
  }
  static void TearDownTestSuite() {
    fs::remove_all(*prefix_);
    delete prefix_;
  }
  static fs::path* prefix_;
};
fs::path* UserUnit::prefix_ = nullptr;

TEST_F(UserUnit, StartsTheProgramUnderTheInstallPrefixAndNeedsOnlyUnitsAUserManagerHas) {
  const std::string unit = contentsOf(*prefix_ / "lib/systemd/user/skrivo-netmidi.service");
  EXPECT_THAT(execStart(unit), testing::ElementsAre((*prefix_ / "bin/skrivo-netmidi").string()));
  for (const char* systemOnly : {"network-online.target", "jack.service"}) {
    EXPECT_THAT(unit, Not(HasSubstr(systemOnly)));
  }
  const std::string dropIn = contentsOf(*prefix_ / "share/doc/skrivo-timecode/examples/pipewire-jack.conf");
  // An empty ExecStart= first: a drop-in adds to the unit's command otherwise.
  EXPECT_THAT(dropIn, HasSubstr("\nExecStart=\nExecStart=/usr/bin/pw-jack "));
  EXPECT_THAT(execStart(dropIn), testing::ElementsAre("/usr/bin/pw-jack", (*prefix_ / "bin/skrivo-netmidi").string()));
}

// The drop-in's command, on loopback and a port of its own, while a private PipeWire server
// serves JACK: a tablet that joins gets its ports on PipeWire's graph.
TEST_F(UserUnit, ThePipeWireDropInPutsAParticipantOnPipeWiresGraph) {
  setenv("SKRIVO_TEST_JACK", "pipewire", 1);
  testservices::PrivateJackServer pipewire;
  std::vector<std::string> command =
      execStart(contentsOf(*prefix_ / "share/doc/skrivo-timecode/examples/pipewire-jack.conf"));
  ASSERT_EQ(command.size(), 2u);
  command.insert(command.end(), {"--port", "0", "--listen", "127.0.0.1", "--no-dns-sd", "--name", "unit-test"});
  testservices::LoggedProcess service(command, "netmidi");
  const std::optional<std::string> listening = service.waitForLine("listening on control port", 10s);
  ASSERT_TRUE(listening) << service.text();
  // "listening on control port N, data port N+1"
  const std::size_t from = listening->find("port ") + 5;
  const std::string port = listening->substr(from, listening->find(',', from) - from);
  testservices::LoggedProcess tablet({MONITOR_PATH, "--network", "127.0.0.1:" + port, "--name", "Skrivo"}, "tablet");
  ASSERT_TRUE(tablet.waitForLine("listening", 15s)) << tablet.text() << service.text();
  // The two ports are made one after the other: wait for both.
  std::string ports;
  for (const auto until = std::chrono::steady_clock::now() + 10s;
       (ports.find("unit-test:Skrivo out") == std::string::npos ||
        ports.find("unit-test:Skrivo in") == std::string::npos) &&
       std::chrono::steady_clock::now() < until;) {
    ports = testservices::runAndRead({"pw-jack", "jack_lsp"});
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_THAT(ports, HasSubstr("unit-test:Skrivo out")) << service.text();
  EXPECT_THAT(ports, HasSubstr("unit-test:Skrivo in"));
  unsetenv("SKRIVO_TEST_JACK");
}

} // namespace
