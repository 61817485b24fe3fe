#include "support/ChildReaper.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kz {
namespace {

// True once the reaper has been stopped at exit; later children are let go.
std::atomic<bool> reaperGone{false};

class Reaper {
public:
  Reaper() : wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), thread_([this] { run(); }) {}

  ~Reaper() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    signal();
    thread_.join();
    for (const int child : children_) {
      close(child);
    }
    close(wake_);
    reaperGone = true;
  }

  void adopt(int pidDescriptor) {
    {
      std::lock_guard lock(mutex_);
      children_.push_back(pidDescriptor);
    }
    signal();
  }

private:
  void signal() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t ignored = write(wake_, &one, sizeof one);
  }

  void run() {
    std::vector<pollfd> watched;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (stopping_) {
          return;
        }
        watched.assign(1, pollfd{wake_, POLLIN, 0});
        for (const int child : children_) {
          watched.push_back(pollfd{child, POLLIN, 0});
        }
      }
      if (poll(watched.data(), watched.size(), -1) < 0) {
        continue;
      }
      uint64_t count;
      [[maybe_unused]] const ssize_t ignored = read(wake_, &count, sizeof count);
      reapEnded(watched);
    }
  }

  void reapEnded(const std::vector<pollfd>& watched) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 1; i < watched.size(); ++i) {
      if (watched[i].revents != 0 && reapIfEnded(watched[i].fd)) {
        close(watched[i].fd);
        std::erase(children_, watched[i].fd);
      }
    }
  }

  std::mutex mutex_;
  std::vector<int> children_;
  bool stopping_ = false;
  const int wake_;
  std::thread thread_;
};

} // namespace

std::optional<int> reapIfEnded(int pidDescriptor) {
  siginfo_t info{};
  int result;
  do {
    result = waitid(P_PIDFD, static_cast<id_t>(pidDescriptor), &info, WEXITED | WNOHANG);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    return -1;
  }
  if (info.si_pid == 0) {
    return std::nullopt;
  }
  // For a child ended by a signal si_status holds that signal's number.
  return info.si_status;
}

void reapInBackground(int pidDescriptor) {
  if (reapIfEnded(pidDescriptor) || reaperGone) {
    close(pidDescriptor);
    return;
  }
  static Reaper reaper;
  reaper.adopt(pidDescriptor);
}

} // namespace kz
