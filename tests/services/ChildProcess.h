#pragma once

#include "platform/Process.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace testservices {

// A child process started from an argument list (no shell), owned by this object:
// ended (SIGTERM, SIGKILL past a grace period) and reaped when the object goes.
class ChildProcess {
public:
  // Starts argv[0] (looked up on PATH). The child's standard output goes to
  // `stdoutFd` when it is not -1; it inherits no other descriptor of ours.
  explicit ChildProcess(const std::vector<std::string>& argv, int stdoutFd = -1);
  // A server that may outlive a crashed test: it writes to the null device, so that it never
  // holds the test runner's output open.
  struct Silent {};
  ChildProcess(const std::vector<std::string>& argv, Silent);

  // Sends `signal` and waits until the child has ended; how it ended.
  std::optional<platform::process::Termination> stop(int signal);
  pid_t pid() const { return process_.id(); }
  // True while the child has not ended.
  bool running() { return process_.running(); }

private:
  platform::process::Process process_;
};

// Runs argv to its end and returns what it wrote to standard output. A child that takes
// longer than `timeout` is killed and gives the empty string: libjack's jack_client_close
// (1.9.21) can hang in a short-lived client such as jack_lsp, so callers poll again.
std::string runAndRead(const std::vector<std::string>& argv,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5));

// A name that no other test process uses: `prefix`, the process id and a counter.
std::string uniqueName(const std::string& prefix);

} // namespace testservices
