#include "TabletMonitor.h"

#include "JackPeers.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace testservices {
namespace {

using namespace std::chrono_literals;

constexpr auto pollInterval = 100ms;
// The monitor's last messages still on their way through the graph when it is stopped.
constexpr auto lastMessages = 700ms;

bool isClosingLine(const std::string& line) {
  return line.starts_with("decoded ") && line.ends_with(" JACK xruns");
}

} // namespace

TabletMonitor::TabletMonitor(const std::string& monitorPath, bool dropFrame)
    : path_(testing::TempDir() + uniqueName("monitor") + ".out") {
  const int file = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::vector<std::string> argv{monitorPath};
  if (dropFrame) {
    argv.push_back("--drop-frame");
  }
  process_ = std::make_unique<ChildProcess>(argv, file);
  close(file);
  ready_ = waitForJackPort("Skrivo:in");
}

TabletMonitor::~TabletMonitor() {
  process_.reset();
  std::remove(path_.c_str());
}

std::vector<std::string> TabletMonitor::timecodesSoFar() const {
  std::ifstream in(path_);
  std::vector<std::string> timecodes;
  for (std::string line; std::getline(in, line);) {
    for (const std::string field : {"offset ", "frame "}) {
      if (line.starts_with(field)) {
        timecodes.push_back(line.substr(field.size()));
      }
    }
  }
  return timecodes;
}

bool TabletMonitor::waitForTimecode(const std::string& timecode, std::chrono::milliseconds timeout,
                                    std::chrono::milliseconds quiet) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<std::string> seen = timecodesSoFar();
  while (std::find(seen.begin(), seen.end(), timecode) == seen.end()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(pollInterval);
    seen = timecodesSoFar();
  }
  auto lastChange = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - lastChange < quiet && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(pollInterval);
    if (const std::size_t count = timecodesSoFar().size(); count != seen.size()) {
      seen.resize(count);
      lastChange = std::chrono::steady_clock::now();
    }
  }
  return true;
}

std::vector<std::string> TabletMonitor::decoded() {
  std::this_thread::sleep_for(lastMessages);
  process_->stop(SIGINT);
  std::ifstream in(path_);
  for (std::string line; std::getline(in, line);) {
    // The closing line: "decoded N timecodes, ..., K JACK xruns".
    if (const auto at = line.rfind(", "); isClosingLine(line)) {
      xruns_ = std::stoul(line.substr(at + 2));
    }
  }
  return timecodesSoFar();
}

} // namespace testservices
