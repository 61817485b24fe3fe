#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace platform {

// A child process started without a shell, its arguments passed as they are, its
// standard streams on /dev/null and no other descriptor inherited. Owned by exactly
// one object, which reaps it.
class SpawnedProcess {
public:
  // Starts `program` (a path) with `arguments` and this process's environment, where
  // `settings` ("NAME=value") replace variables of the same name; none when it cannot
  // be started.
  static std::optional<SpawnedProcess> start(const std::string& program, const std::vector<std::string>& arguments,
                                             const std::vector<std::string>& settings = {});

  // Waits for the exit and returns the exit status; none when the process died of a
  // signal or could not be waited for. When `stop` is requested or `limit` passes
  // first, ends the process and returns none.
  std::optional<int> wait(std::stop_token stop = {},
                          std::chrono::milliseconds limit = std::chrono::milliseconds::max());

  SpawnedProcess(SpawnedProcess&& other) noexcept;
  SpawnedProcess& operator=(SpawnedProcess&&) = delete;
  SpawnedProcess(const SpawnedProcess&) = delete;
  SpawnedProcess& operator=(const SpawnedProcess&) = delete;
  // Ends a process still running and reaps it.
  ~SpawnedProcess();

private:
  SpawnedProcess(int pid, int pidDescriptor) : pid_(pid), pidDescriptor_(pidDescriptor) {}
  bool exitedWithin(std::chrono::milliseconds slice);
  void signal(int number);
  void end();
  int pid_;
  int pidDescriptor_;
  int status_ = 0;
  bool reaped_ = false;
};

// The full path of `name` found in the folders of PATH; none when it is in none.
std::optional<std::string> findProgram(const std::string& name);

} // namespace platform
