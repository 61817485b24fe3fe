#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// One child process: first how it is to be started, then the running child. It runs
// without a shell, its arguments handed over as they are, and inherits no descriptor but
// its three standard streams. Handles are shared (a run's task slot, a runner's current
// child); when the last one goes while the child still runs, the child is reaped in the
// background, so none is ever left a zombie.
//
// Configure and launch on one thread; isRunning, terminate and waitUntilExit may then be
// called from any thread. Each pipe end is used by one thread at a time.
class KzTask {
public:
  // What a standard stream of the child is connected to.
  enum class Stream { inherit, nullDevice, pipe };

  explicit KzTask(std::string launchPath, std::vector<std::string> arguments = {});
  ~KzTask();
  KzTask(const KzTask&) = delete;
  KzTask& operator=(const KzTask&) = delete;

  const std::string& launchPath() const { return launchPath_; }

  // The child's whole environment; without one it inherits the caller's.
  void setEnvironment(std::map<std::string, std::string> environment);
  void setStandardInput(Stream stream) { streams_[0] = stream; }
  void setStandardOutput(Stream stream) { streams_[1] = stream; }
  void setStandardError(Stream stream) { streams_[2] = stream; }
  // The child leads a session of its own, away from the caller's terminal.
  void setNewSession(bool newSession) { newSession_ = newSession; }

  // Starts the child. Throws std::system_error when it cannot be started and
  // std::invalid_argument for text that a child cannot be given (a NUL byte, a "=" in
  // a variable's name).
  void launch();

  // The runner's ends of the pipes, -1 where there is none: writing to the child's
  // standard input, reading its standard output and error.
  int standardInput() const { return ends_[0]; }
  int standardOutput() const { return ends_[1]; }
  int standardError() const { return ends_[2]; }
  void closeStandardInput() { closeEnd(0); }
  void closeStandardOutput() { closeEnd(1); }
  void closeStandardError() { closeEnd(2); }

  // 0 before the launch.
  pid_t processIdentifier() const;
  // True from the launch until the child has ended; an ended child is reaped here.
  bool isRunning();
  void waitUntilExit();
  // Once the child has been reaped: its exit code, or the number of the signal that
  // ended it. -1 before.
  int terminationStatus() const;
  // Asks a child that has not been reaped to end (SIGTERM).
  void terminate();

private:
  void closeEnd(int stream);
  bool reapIfEnded();

  std::string launchPath_;
  std::vector<std::string> arguments_;
  std::optional<std::map<std::string, std::string>> environment_;
  Stream streams_[3] = {Stream::inherit, Stream::inherit, Stream::inherit};
  bool newSession_ = false;
  int ends_[3] = {-1, -1, -1};

  mutable std::mutex mutex_;
  pid_t pid_ = 0;
  int pidDescriptor_ = -1;
  bool reaped_ = false;
  int terminationStatus_ = -1;
};
