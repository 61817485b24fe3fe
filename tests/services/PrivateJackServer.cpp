#include "PrivateJackServer.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace testservices {
namespace {

constexpr auto readinessTimeout = std::chrono::seconds(20);
constexpr auto readinessPoll = std::chrono::milliseconds(20);

} // namespace

bool jackServerRunning() {
  // jack_wait always exits 0; it prints "running" or "not running".
  return runAndRead({"jack_wait", "-c"}) == "running\n";
}

PrivateJackServer::PrivateJackServer() : name_(uniqueName("skrivo-jack")) {
  // Keep the reservation daemon out of it, and let no client start a server of its own.
  setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
  setenv("JACK_NO_START_SERVER", "1", 1);
  setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
  // The first -p (port-max) keeps the server's shared memory small.
  server_ = std::make_unique<ChildProcess>(std::vector<std::string>{
      "jackd", "-n", name_, "-p", "64", "--no-realtime", "-d", "dummy", "-r", "48000", "-p", "256"});
  const auto deadline = std::chrono::steady_clock::now() + readinessTimeout;
  while (!jackServerRunning()) {
    if (!server_->running() || std::chrono::steady_clock::now() > deadline) {
      server_.reset();
      removeLeftovers();
      throw std::runtime_error("the private JACK server did not start");
    }
    std::this_thread::sleep_for(readinessPoll);
  }
}

PrivateJackServer::~PrivateJackServer() {
  server_.reset();
  removeLeftovers();
}

void PrivateJackServer::kill() {
  server_->stop(SIGKILL);
}

// A killed server leaves its semaphores behind; they carry the server's name.
void PrivateJackServer::removeLeftovers() const {
  const std::string marker = "_" + name_ + "_";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", error)) {
    const std::string file = entry.path().filename().string();
    if (file.starts_with("jack_sem.") && file.find(marker) != std::string::npos) {
      std::filesystem::remove(entry.path(), error);
    }
  }
}

} // namespace testservices
