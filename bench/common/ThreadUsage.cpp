#include "bench/common/ThreadUsage.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace bench {
namespace {

std::string tasksOf(pid_t pid) { return pid == 0 ? "/proc/self/task" : "/proc/" + std::to_string(pid) + "/task"; }

} // namespace

ThreadUsage ThreadUsage::operator-(const ThreadUsage& other) const {
  return {switches - other.switches, preemptions - other.preemptions, cpuSeconds - other.cpuSeconds};
}

ThreadUsage ThreadUsage::operator+(const ThreadUsage& other) const {
  return {switches + other.switches, preemptions + other.preemptions, cpuSeconds + other.cpuSeconds};
}

ThreadUsage ThreadUsage::per(double seconds) const {
  return {switches / seconds, preemptions / seconds, cpuSeconds / seconds};
}

std::set<std::string> threadIds(pid_t pid) {
  std::set<std::string> ids;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(tasksOf(pid), error)) {
    ids.insert(entry.path().filename());
  }
  return ids;
}

ThreadUsage usageOf(const std::set<std::string>& threads, pid_t pid) {
  ThreadUsage total;
  for (const auto& thread : threads) {
    const std::string base = tasksOf(pid) + "/" + thread;
    std::ifstream status(base + "/status");
    for (std::string line; std::getline(status, line);) {
      std::istringstream fields(line);
      std::string key;
      double value = 0;
      fields >> key >> value;
      if (key == "voluntary_ctxt_switches:") {
        total.switches += value;
      } else if (key == "nonvoluntary_ctxt_switches:") {
        total.preemptions += value;
      }
    }
    std::ifstream schedstat(base + "/schedstat"); // nanoseconds on a CPU first
    double nanoseconds = 0;
    if (schedstat >> nanoseconds) {
      total.cpuSeconds += nanoseconds / 1e9;
    }
  }
  return total;
}

BareJackClient::BareJackClient() {
  const auto before = threadIds();
  client_ = jack_client_open("bare-client", JackNoStartServer, nullptr);
  if (client_ == nullptr) {
    throw std::runtime_error("cannot open the bare client");
  }
  jack_set_process_callback(client_, [](jack_nframes_t, void*) { return 0; }, nullptr);
  jack_activate(client_);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (const auto& thread : threadIds()) {
    if (!before.contains(thread)) {
      threads_.insert(thread);
    }
  }
}

BareJackClient::~BareJackClient() {
  jack_deactivate(client_);
  jack_client_close(client_);
}

} // namespace bench
