#include "PrivateJackServer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <unistd.h>

namespace testservices {
namespace {

constexpr auto readinessTimeout = std::chrono::seconds(60);
constexpr auto retryPause = std::chrono::milliseconds(200);
constexpr auto readinessPoll = std::chrono::milliseconds(20);

} // namespace

bool jackServerRunning(const std::string& name) {
  // jack_wait always exits 0; it prints "running" or "not running".
  return runAndRead({"jack_wait", "-s", name, "-c"}) == "running\n";
}

bool jackServerRunning() {
  const char* name = std::getenv("JACK_DEFAULT_SERVER");
  return jackServerRunning(name != nullptr ? name : "default");
}

namespace {

// scripts/test runs the JACK cases a second time under pw-jack with SKRIVO_TEST_JACK=pipewire:
// the JACK API is then served by a private PipeWire server, as on most desktops.
bool onPipeWire() {
  const char* backend = std::getenv("SKRIVO_TEST_JACK");
  return backend != nullptr && std::string_view(backend) == "pipewire";
}

std::unique_ptr<ChildProcess> startJackd(const std::string& name, PrivateJackServer::Scheduling scheduling,
                                        int portLimit) {
  const char* const schedulingOption =
      scheduling == PrivateJackServer::Scheduling::realtime ? "--realtime" : "--no-realtime";
  // The first -p is the port limit, the second the period.
  return std::make_unique<ChildProcess>(
      std::vector<std::string>{"jackd", "-n", name, "-p", std::to_string(portLimit), schedulingOption, "-d", "dummy",
                               "-r", "48000", "-p", "256"},
      ChildProcess::Silent{});
}

// A PipeWire server whose socket, configuration and state live in `base` alone. Clients of
// this process find it through XDG_RUNTIME_DIR; its quantum matches the JACK servers' period.
std::unique_ptr<ChildProcess> startPipeWire(const std::filesystem::path& base) {
  namespace fs = std::filesystem;
  fs::create_directories(base / "run");
  fs::permissions(base / "run", fs::perms::owner_all);
  const fs::path dropIns = base / "config/pipewire/pipewire.conf.d";
  fs::create_directories(dropIns);
  // Without a "default" metadata object every JACK metadata call fails.
  std::ofstream(dropIns / "50-default-metadata.conf")
      << "context.objects = [ { factory = metadata args = { metadata.name = default } } ]\n";
  setenv("XDG_RUNTIME_DIR", (base / "run").c_str(), 1);
  setenv("PIPEWIRE_QUANTUM", "256/48000", 1);
  unsetenv("PIPEWIRE_REMOTE");
  return std::make_unique<ChildProcess>(std::vector<std::string>{
      "env", "XDG_CONFIG_HOME=" + (base / "config").string(), "XDG_STATE_HOME=" + (base / "state").string(),
      "XDG_DATA_HOME=" + (base / "data").string(), "pipewire"}, ChildProcess::Silent{});
}

bool pipeWireReady(const std::filesystem::path& base) {
  return std::filesystem::exists(base / "run/pipewire-0") &&
         runAndRead({"pw-metadata", "-n", "default"}).find("Found") != std::string::npos;
}

std::filesystem::path pipeWireBase(const std::string& name) {
  return std::filesystem::temp_directory_path() / name;
}

std::unique_ptr<ChildProcess> startServer(const std::string& name, PrivateJackServer::Scheduling scheduling,
                                         int portLimit = PrivateJackServer::defaultPortLimit) {
  return onPipeWire() ? startPipeWire(pipeWireBase(name)) : startJackd(name, scheduling, portLimit);
}

bool serverReady(const std::string& name) {
  return onPipeWire() ? pipeWireReady(pipeWireBase(name)) : jackServerRunning(name);
}

// Test servers of ours that were killed and never restarted: JACK's registry (eight slots for
// the machine) lists each as "jack-<uid>:<name>:" after its process id, until a server of
// the same name runs again.
std::vector<std::string> staleServerNames() {
  std::ifstream file("/dev/shm/jack-shm-registry", std::ios::binary);
  const std::string registry((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::string marker = "jack-" + std::to_string(getuid()) + ":skrivo-jack-";
  std::vector<std::string> names;
  for (auto at = registry.find(marker); at != std::string::npos; at = registry.find(marker, at + 1)) {
    if (at < sizeof(pid_t)) {
      continue;
    }
    pid_t pid = 0;
    std::memcpy(&pid, registry.data() + at - sizeof pid, sizeof pid);
    const auto nameStart = at + marker.size() - std::string("skrivo-jack-").size();
    const auto nameEnd = registry.find(':', nameStart);
    if (nameEnd != std::string::npos && ::kill(pid, 0) == -1 && errno == ESRCH) {
      names.push_back(registry.substr(nameStart, nameEnd - nameStart));
    }
  }
  return names;
}

// Runs each stale server once and stops it properly, which frees its slot.
void reclaimStaleServers() {
  for (const auto& name : staleServerNames()) {
    auto server = startServer(name, PrivateJackServer::Scheduling::ordinary);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (server->running() && !serverReady(name) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(readinessPoll);
    }
  }
}

// Inside a running test, a server that cannot be had skips the case, saying why: it cannot run
// on this machine, which is no fault of the code under test. Elsewhere (a benchmark) it is an
// error.
[[noreturn]] void noServer(const std::string& why) {
  const std::string message = "no private JACK server can be had: " + why;
  if (::testing::UnitTest::GetInstance()->current_test_info() == nullptr) {
    throw std::runtime_error(message);
  }
  [&] { GTEST_SKIP() << message; }();
  // Ends the case where it stands; GoogleTest takes this exception as already reported.
  throw ::testing::AssertionException(
      ::testing::TestPartResult(::testing::TestPartResult::kSkip, __FILE__, __LINE__, message.c_str()));
}

} // namespace

PrivateJackServer::PrivateJackServer(Scheduling scheduling, int portLimit)
    : name_(uniqueName("skrivo-jack")), scheduling_(scheduling), portLimit_(portLimit) {
  // Keep the reservation daemon out of it, and let no client start a server of its own.
  setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
  setenv("JACK_NO_START_SERVER", "1", 1);
  start();
}

PrivateJackServer::~PrivateJackServer() {
  try {
    if (!server_) {
      restart();
    }
  } catch (const std::exception&) {
    // Nothing more to reclaim.
  }
  server_.reset();
  removeLeftovers();
}

// Retries while the machine's JACK registry is full of other tests' servers.
void PrivateJackServer::start() {
  setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
  const auto deadline = std::chrono::steady_clock::now() + readinessTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    try {
      server_ = startServer(name_, scheduling_, portLimit_);
    } catch (const std::exception& error) {
      noServer(error.what());
    }
    while (server_->running() && std::chrono::steady_clock::now() < deadline) {
      if (serverReady(name_)) {
        return;
      }
      std::this_thread::sleep_for(readinessPoll);
    }
    server_.reset();
    if (!onPipeWire()) {
      reclaimStaleServers();
    }
    std::this_thread::sleep_for(retryPause);
  }
  removeLeftovers();
  noServer("none answered within " + std::to_string(readinessTimeout.count()) +
           " s (jackd runs at most eight servers on one machine)");
}

void PrivateJackServer::kill() {
  server_->stop(SIGKILL);
  server_.reset();
}

void PrivateJackServer::restart() {
  server_.reset();
  start();
}

// Killed clients and servers leave semaphores and sockets behind; they carry the server's name.
void PrivateJackServer::removeLeftovers() const {
  const std::string marker = "_" + name_ + "_";
  std::error_code error;
  std::filesystem::remove_all(pipeWireBase(name_), error);
  for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", error)) {
    const std::string file = entry.path().filename().string();
    const bool semaphore = file.starts_with("jack_sem.") && file.find(marker) != std::string::npos;
    const bool socket = file.starts_with("jack_" + name_ + "_");
    if (semaphore || socket) {
      std::filesystem::remove(entry.path(), error);
    }
  }
}

} // namespace testservices
