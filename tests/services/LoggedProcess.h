#pragma once

#include "ChildProcess.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testservices {

// A child process whose standard output and standard error go, line by line, to a file of
// its own that the test reads while it runs. Stopped (SIGTERM) by its process id when the
// object goes; the file goes with it.
class LoggedProcess {
public:
  LoggedProcess(const std::vector<std::string>& argv, const std::string& name);
  ~LoggedProcess();
  LoggedProcess(const LoggedProcess&) = delete;
  LoggedProcess& operator=(const LoggedProcess&) = delete;

  pid_t pid() const { return process_->pid(); }
  bool running() { return process_->running(); }
  // Sends `signal` and waits until the process has ended; how it ended.
  std::optional<platform::process::Termination> stop(int signal) { return process_->stop(signal); }

  // Every complete line written so far.
  std::vector<std::string> lines() const;
  // The first line from index `from` on that contains `fragment`, waiting (bounded) for it
  // while the process runs (its last lines are still read once it has ended).
  std::optional<std::string> waitForLine(const std::string& fragment, std::chrono::milliseconds timeout,
                                         std::size_t from = 0) const;
  // The whole output, for a failure message.
  std::string text() const;

private:
  std::string path_;
  std::unique_ptr<ChildProcess> process_;
};

} // namespace testservices
