#pragma once

#include "platform/Process.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

// The handle of one child of a run: how it is to be started from the first, then the
// running child. Handles are shared (a run's task slot, a runner's current child); when the
// last one goes while the child still runs, the child runs on and is reaped when it ends.
//
// Launch on one thread; isRunning, terminate, kill and the waits may then be called from
// any thread. The pipe ends of the child belong to the thread that launched it.
//
// Public surface of the support library: the maker's other programs call all of it, so
// some of it has no caller in this module.
class KzTask {
public:
  explicit KzTask(platform::process::Launch launch);

  const std::string& launchPath() const { return launch_.path; }

  // Starts the child, once; a further launch throws std::logic_error. Throws what
  // platform::process::Process::start throws.
  void launch();
  // The running child, for its pipes; only after the launch, on the launching thread.
  platform::process::Process& process() { return *process_; }

  // True from the launch until the child has ended; an ended child is reaped here.
  bool isRunning();
  void waitUntilExit();
  // False when the child still runs after `limit`.
  bool waitUntilExit(std::chrono::milliseconds limit);
  // Once the child has been reaped: its exit code, or the number of the signal that
  // ended it. -1 before.
  int terminationStatus() const;
  // Asks a child that has not been reaped to end (SIGTERM), or ends it at once (SIGKILL).
  void terminate();
  void kill();

private:
  // The child once launched; it is never replaced afterwards.
  platform::process::Process* started() const;

  platform::process::Launch launch_;
  mutable std::mutex mutex_;
  // Mutable: the child's status calls are safe from any thread.
  mutable std::optional<platform::process::Process> process_;
};
