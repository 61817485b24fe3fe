/*
 * Starts one child with posix_spawn and then follows it through a pidfd, which serves for
 * signalling, polling and reaping. The launch checks the texts, prepares the child's streams and
 * signal state, spawns, and only then stores the pipe ends, the pid and the descriptor in the
 * task. The mutex guards the pid, the descriptor and the reaped state, so status calls and
 * termination can come from other threads while one waits. The pipe ends are not under that lock.
 */
#include "support/KzTask.h"

#include "support/ChildReaper.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace {

// Through syscall(2): glibc 2.36 declares its wrappers without C linkage for C++.
int pidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }
void pidfdSendSignal(int pidDescriptor, int signal) {
  syscall(SYS_pidfd_send_signal, pidDescriptor, signal, nullptr, 0);
}

[[noreturn]] void throwSystemError(int error, const char* what) {
  throw std::system_error(error, std::generic_category(), what);
}

// A descriptor closed when it goes out of scope unless released.
class Descriptor {
public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  // Swapping hands the old descriptor to the source, whose destructor closes it.
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Descriptor() {
    if (fd_ >= 0) {
      close(fd_);
    }
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

private:
  int fd_;
};

// A pipe end above the three standard descriptors, so that placing the child's streams
// can never overwrite another of its pipe ends when the caller has closed one of them.
Descriptor aboveStandardStreams(int fd) {
  if (fd > STDERR_FILENO) {
    return Descriptor(fd);
  }
  // Takes the lowest free number from 3 up: an end that came as 0 because the caller had closed
  // its input becomes, say, 5.
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  // Saved before close, which may overwrite errno.
  const int error = errno;
  close(fd);
  if (moved < 0) {
    throwSystemError(error, "fcntl");
  }
  return Descriptor(moved);
}

struct Pipe {
  Descriptor read;
  Descriptor write;
};

Pipe makePipe() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    throwSystemError(errno, "pipe2");
  }
  // Both ends have an owner before either is moved, so a throw while moving the first still closes
  // the second.
  Descriptor read(ends[0]);
  Descriptor write(ends[1]);
  return {aboveStandardStreams(read.release()), aboveStandardStreams(write.release())};
}

// Owns the list of steps the child performs before its program starts; not copyable, since two
// owners would destroy the same list twice.
class FileActions {
public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
public:
  explicit SpawnAttributes(bool newSession) {
    posix_spawnattr_init(&attributes_);
    // The child starts with no blocked signal and every signal at its default, so a
    // caller's thread that blocks or ignores SIGTERM or SIGPIPE hands neither on.
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes_, &signals);
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&attributes_, &signals);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (newSession) {
      flags |= POSIX_SPAWN_SETSID;
    }
    posix_spawnattr_setflags(&attributes_, flags);
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  const posix_spawnattr_t* get() const { return &attributes_; }

private:
  posix_spawnattr_t attributes_;
};

// The child receives C strings, which end at the first NUL, so a longer text would arrive cut
// short without notice.
void requireNoNul(const std::string& text) {
  if (text.find('\0') != std::string::npos) {
    throw std::invalid_argument("a child's argument or environment holds a NUL byte");
  }
}

std::vector<std::string> environmentEntries(const std::map<std::string, std::string>& environment) {
  std::vector<std::string> entries;
  entries.reserve(environment.size());
  for (const auto& [name, value] : environment) {
    // A name "A=B" with the value "c" would become "A=B=c", which the child reads as A with the
    // value "B=c".
    if (name.empty() || name.find('=') != std::string::npos) {
      throw std::invalid_argument("not a name of an environment variable: " + name);
    }
    entries.push_back(name + "=" + value);
    requireNoNul(entries.back());
  }
  return entries;
}

// The pointers lead into the strings themselves, so `texts` must outlive them unchanged. The
// closing null marks the end; an empty list gives just that null.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) {
    pointers.push_back(text.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

} // namespace

KzTask::KzTask(std::string launchPath, std::vector<std::string> arguments)
    : launchPath_(std::move(launchPath)), arguments_(std::move(arguments)) {}

// A task never launched has no descriptor and nothing to reap. A child still running is not ended:
// its descriptor passes to the background reaper, so it must not be closed here.
KzTask::~KzTask() {
  for (int stream = 0; stream < 3; ++stream) {
    closeEnd(stream);
  }
  std::lock_guard lock(mutex_);
  if (pidDescriptor_ < 0) {
    return;
  }
  if (reaped_ || reapIfEnded()) {
    close(pidDescriptor_);
  } else {
    kz::reapInBackground(pidDescriptor_);
  }
}

void KzTask::setEnvironment(std::map<std::string, std::string> environment) {
  environment_ = std::move(environment);
}

void KzTask::launch() {
  if (processIdentifier() != 0) {
    throw std::logic_error("a task is launched once");
  }
  std::vector<std::string> argv{launchPath_};
  argv.insert(argv.end(), arguments_.begin(), arguments_.end());
  for (const std::string& text : argv) {
    requireNoNul(text);
  }
  // With no environment set the child gets the caller's own; a set but empty one gives it no
  // variables at all.
  std::vector<std::string> envp = environment_ ? environmentEntries(*environment_) : std::vector<std::string>();
  std::vector<char*> argumentPointers = pointersTo(argv);
  std::vector<char*> environmentPointers = pointersTo(envp);

  FileActions actions;
  // These close when launch returns or throws. If the caller kept the child's write end open,
  // reading our end would never reach the end of the data.
  Descriptor childEnds[3];
  Descriptor ourEnds[3];
  for (int stream = 0; stream < 3; ++stream) {
    if (streams_[stream] == Stream::nullDevice) {
      posix_spawn_file_actions_addopen(actions.get(), stream, "/dev/null", stream == 0 ? O_RDONLY : O_WRONLY, 0);
    } else if (streams_[stream] == Stream::pipe) {
      Pipe pipe = makePipe();
      childEnds[stream] = stream == 0 ? std::move(pipe.read) : std::move(pipe.write);
      ourEnds[stream] = stream == 0 ? std::move(pipe.write) : std::move(pipe.read);
      // The source is above 2 and so never equals `stream`: dup2 makes a real copy, one without
      // the close-on-exec flag.
      posix_spawn_file_actions_adddup2(actions.get(), childEnds[stream].get(), stream);
    }
  }
  // Steps run in the order they were added, so this one comes last: earlier, it would close the
  // pipe ends before they were copied into place.
  posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
  const SpawnAttributes attributes(newSession_);

  pid_t pid = 0;
  const int error = posix_spawn(&pid, launchPath_.c_str(), actions.get(), attributes.get(), argumentPointers.data(),
                                environment_ ? environmentPointers.data() : environ);
  if (error != 0) {
    throwSystemError(error, "posix_spawn");
  }
  const int pidDescriptor = pidfdOpen(pid);
  // Without a pidfd the task could not follow its child, so the child is killed and reaped at
  // once, leaving no zombie.
  if (pidDescriptor < 0) {
    const int openError = errno;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    throwSystemError(openError, "pidfd_open");
  }
  // Released only now that no later step throws for a failed start; until here a throw closes
  // them.
  for (int stream = 0; stream < 3; ++stream) {
    ends_[stream] = ourEnds[stream].release();
  }
  std::lock_guard lock(mutex_);
  pid_ = pid;
  pidDescriptor_ = pidDescriptor;
}

void KzTask::closeEnd(int stream) {
  if (ends_[stream] >= 0) {
    close(std::exchange(ends_[stream], -1));
  }
}

pid_t KzTask::processIdentifier() const {
  std::lock_guard lock(mutex_);
  return pid_;
}

// The caller holds mutex_ and has checked that there is a descriptor and that the child is not yet
// reaped. The status is kept here because a child can be reaped only once.
bool KzTask::reapIfEnded() {
  const std::optional<int> status = kz::reapIfEnded(pidDescriptor_);
  if (!status) {
    return false;
  }
  reaped_ = true;
  terminationStatus_ = *status;
  return true;
}

bool KzTask::isRunning() {
  std::lock_guard lock(mutex_);
  return pidDescriptor_ >= 0 && !reaped_ && !reapIfEnded();
}

void KzTask::waitUntilExit() {
  for (;;) {
    // Copied out so that the lock is free during the poll; otherwise terminate would block until
    // the child had ended by itself.
    int pidDescriptor;
    {
      std::lock_guard lock(mutex_);
      if (pidDescriptor_ < 0 || reaped_ || reapIfEnded()) {
        return;
      }
      pidDescriptor = pidDescriptor_;
    }
    // Readable once the child has ended; the descriptor lives as long as this task.
    pollfd ended{pidDescriptor, POLLIN, 0};
    // The result is not needed: after an interrupted poll the loop checks the child again and, if
    // it still runs, waits on.
    poll(&ended, 1, -1);
  }
}

int KzTask::terminationStatus() const {
  std::lock_guard lock(mutex_);
  return terminationStatus_;
}

// The lock keeps another thread from reaping between the check and the signal. Sending through the
// descriptor cannot hit an unrelated process that was given the same pid.
void KzTask::terminate() {
  std::lock_guard lock(mutex_);
  if (pidDescriptor_ >= 0 && !reaped_) {
    pidfdSendSignal(pidDescriptor_, SIGTERM);
  }
}
