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

constexpr auto readinessTimeout = std::chrono::seconds(60);
constexpr auto retryPause = std::chrono::milliseconds(200);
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
    // The first -p (port-max) keeps the server's shared memory small.
    server_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        "jackd", "-n", name_, "-p", "64", "--no-realtime", "-d", "dummy", "-r", "48000", "-p", "256"});
    while (server_->running() && std::chrono::steady_clock::now() < deadline) {
      if (jackServerRunning()) {
        return;
      }
      std::this_thread::sleep_for(readinessPoll);
    }
    server_.reset();
    std::this_thread::sleep_for(retryPause);
  }
  removeLeftovers();
  throw std::runtime_error("the private JACK server did not start");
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
