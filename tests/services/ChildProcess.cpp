#include "ChildProcess.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testservices {
namespace {

std::vector<char*> argumentPointers(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  for (const auto& argument : argv) {
    pointers.push_back(const_cast<char*>(argument.c_str()));
  }
  pointers.push_back(nullptr);
  return pointers;
}

pid_t spawn(const std::vector<std::string>& argv, int stdoutFd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (stdoutFd != -1) {
    posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
  }
  pid_t pid = -1;
  auto pointers = argumentPointers(argv);
  const int error = posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    throw std::runtime_error("cannot start " + argv[0]);
  }
  return pid;
}

int waitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) == -1 && errno == EINTR) {
  }
  return status;
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, int stdoutFd)
    : pid_(spawn(argv, stdoutFd)) {}

ChildProcess::~ChildProcess() {
  if (pid_ != -1) {
    stop(SIGTERM);
  }
}

int ChildProcess::stop(int signal) {
  if (pid_ == -1) {
    return 0;
  }
  kill(pid_, signal);
  const int status = waitFor(pid_);
  pid_ = -1;
  return status;
}

bool ChildProcess::running() {
  if (pid_ == -1) {
    return false;
  }
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

std::string runAndRead(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  ChildProcess child(argv, fds[1]);
  close(fds[1]);
  std::string output;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  pollfd readable{fds[0], POLLIN, 0};
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
      output.clear(); // too slow: the caller gets nothing and may ask again
      child.stop(SIGKILL);
      break;
    }
    char buffer[256];
    const ssize_t count = read(fds[0], buffer, sizeof buffer);
    if (count <= 0) {
      break;
    }
    output.append(buffer, static_cast<std::size_t>(count));
  }
  close(fds[0]);
  return output;
}

std::string uniqueName(const std::string& prefix) {
  static std::atomic<int> counter{0};
  return prefix + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

} // namespace testservices
