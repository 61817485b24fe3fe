#include "platform/SpawnedProcess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <string_view>
#include <utility>

extern char** environ;

namespace platform {
namespace {

using std::chrono::milliseconds;

// How long an ended process gets to leave on SIGTERM before SIGKILL.
constexpr milliseconds terminateGrace{300};
// The longest stretch a wait sleeps before it looks at its stop request again.
constexpr milliseconds waitSlice{50};

class SpawnSettings {
public:
  SpawnSettings() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions_, STDOUT_FILENO, STDERR_FILENO);
    // The host may hold descriptors without close-on-exec; the child gets none of them.
    posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
    posix_spawnattr_init(&attributes_);
    // A host may block or ignore signals; the child starts with the defaults.
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes_, &signals);
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&attributes_, &signals);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnSettings() {
    posix_spawnattr_destroy(&attributes_);
    posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

std::vector<char*> argumentVector(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  return argv;
}

std::string_view variableName(std::string_view setting) { return setting.substr(0, setting.find('=')); }

std::vector<char*> environmentWith(const std::vector<std::string>& settings) {
  std::vector<char*> environment;
  for (char** variable = environ; *variable; ++variable) {
    const bool replaced = std::any_of(settings.begin(), settings.end(), [&](const std::string& setting) {
      return variableName(setting) == variableName(*variable);
    });
    if (!replaced) {
      environment.push_back(*variable);
    }
  }
  for (const std::string& setting : settings) {
    environment.push_back(const_cast<char*>(setting.c_str()));
  }
  environment.push_back(nullptr);
  return environment;
}

} // namespace

std::optional<SpawnedProcess> SpawnedProcess::start(const std::string& program, const std::vector<std::string>& arguments,
                                                    const std::vector<std::string>& settings) {
  const SpawnSettings spawnSettings;
  std::vector<char*> argv = argumentVector(program, arguments);
  std::vector<char*> environment = environmentWith(settings);
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), spawnSettings.actions(), spawnSettings.attributes(), argv.data(),
                  environment.data()) != 0) {
    return std::nullopt;
  }
  // Without a process descriptor (an old kernel) the wait falls back to sleeping slices.
  const int pidDescriptor = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  return SpawnedProcess(pid, pidDescriptor);
}

SpawnedProcess::SpawnedProcess(SpawnedProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), pidDescriptor_(std::exchange(other.pidDescriptor_, -1)),
      status_(other.status_), reaped_(std::exchange(other.reaped_, true)) {}

SpawnedProcess::~SpawnedProcess() {
  if (!reaped_) {
    end();
  }
  if (pidDescriptor_ >= 0) {
    close(pidDescriptor_);
  }
}

bool SpawnedProcess::exitedWithin(milliseconds slice) {
  if (pidDescriptor_ >= 0) {
    pollfd exit{pidDescriptor_, POLLIN, 0};
    poll(&exit, 1, static_cast<int>(slice.count()));
  } else {
    poll(nullptr, 0, static_cast<int>(slice.count()));
  }
  const pid_t result = waitpid(pid_, &status_, WNOHANG);
  if (result == pid_ || (result < 0 && errno != EINTR)) {
    // ECHILD: the host reaps children itself (SIGCHLD ignored); the process is gone.
    reaped_ = true;
    if (result < 0) {
      status_ = -1;
    }
  }
  return reaped_;
}

std::optional<int> SpawnedProcess::wait(std::stop_token stop, milliseconds limit) {
  const auto deadline = limit == milliseconds::max() ? std::chrono::steady_clock::time_point::max()
                                                     : std::chrono::steady_clock::now() + limit;
  while (!reaped_ && !exitedWithin(waitSlice)) {
    if (stop.stop_requested() || std::chrono::steady_clock::now() >= deadline) {
      end();
      return std::nullopt;
    }
  }
  if (status_ < 0 || !WIFEXITED(status_)) {
    return std::nullopt;
  }
  return WEXITSTATUS(status_);
}

void SpawnedProcess::signal(int number) {
  // Through the process descriptor a signal cannot reach a recycled process id.
  if (pidDescriptor_ >= 0) {
    syscall(SYS_pidfd_send_signal, pidDescriptor_, number, nullptr, 0);
  } else {
    kill(pid_, number);
  }
}

void SpawnedProcess::end() {
  if (reaped_) {
    return;
  }
  signal(SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + terminateGrace;
  while (!exitedWithin(waitSlice)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      signal(SIGKILL);
      while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
      }
      reaped_ = true;
      status_ = -1;
      return;
    }
  }
}

std::optional<std::string> findProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path || name.empty() || name.find('/') != std::string::npos) {
    return std::nullopt;
  }
  const std::string_view folders(path);
  std::size_t begin = 0;
  while (begin <= folders.size()) {
    const std::size_t end = std::min(folders.find(':', begin), folders.size());
    const std::string_view folder = folders.substr(begin, end - begin);
    // An empty entry or a relative one would name the host's working folder: skipped.
    if (!folder.empty() && folder.front() == '/') {
      const std::string candidate = std::string(folder) + "/" + name;
      std::error_code error;
      if (std::filesystem::is_regular_file(candidate, error) && access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    begin = end + 1;
  }
  return std::nullopt;
}

} // namespace platform
