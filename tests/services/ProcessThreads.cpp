#include "ProcessThreads.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace testservices {

std::set<pid_t> threadsOfProcess() {
  std::set<pid_t> ids;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    ids.insert(static_cast<pid_t>(std::stol(task.path().filename().string())));
  }
  return ids;
}

std::size_t threadsStartedSince(const std::set<pid_t>& before) {
  const std::set<pid_t> now = threadsOfProcess();
  return static_cast<std::size_t>(
      std::count_if(now.begin(), now.end(), [&](pid_t id) { return !before.contains(id); }));
}

bool threadsStartedSinceHaveEnded(const std::set<pid_t>& before) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (threadsStartedSince(before) != 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

} // namespace testservices
