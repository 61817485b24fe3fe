#include "platform/Process.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <string_view>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace platform::process {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

[[noreturn]] void throwSystemError(int error, const char* what) {
  throw std::system_error(error, std::generic_category(), what);
}

// A descriptor closed when it goes out of scope unless released.
class Descriptor {
public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Descriptor() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) {
      close(std::exchange(fd_, -1));
    }
  }

private:
  int fd_;
};

// Through syscall(2): glibc 2.36 declares its wrappers without C linkage for C++.
int pidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// Reaps the child of `pidDescriptor` if it has ended. ECHILD: the host reaps children
// itself (SIGCHLD ignored), so the child is gone and its status unknown.
std::optional<Termination> reapIfEnded(int pidDescriptor) {
  siginfo_t info{};
  int result;
  do {
    result = waitid(P_PIDFD, static_cast<id_t>(pidDescriptor), &info, WEXITED | WNOHANG);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    return Termination{};
  }
  if (info.si_pid == 0) {
    return std::nullopt;
  }
  return Termination{info.si_code != CLD_EXITED, info.si_status};
}

// Wakes whoever polls the event descriptor `event`.
void wake(int event) {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t ignored = write(event, &one, sizeof one);
}

bool pollFor(pollfd* watched, std::size_t count, milliseconds slice) {
  const int timeout = slice == milliseconds::max() ? -1 : static_cast<int>(std::min<int64_t>(slice.count(), INT32_MAX));
  const int ready = poll(watched, count, timeout);
  if (ready < 0 && errno != EINTR) {
    throwSystemError(errno, "poll");
  }
  return ready > 0;
}

// Takes children that outlive their Process and reaps each once it ends. One thread
// serves them all; the process-wide object that owns it stops and joins it at exit, and
// children still running then pass to init with the end of the process.
class Reaper {
public:
  static void adopt(Descriptor child) {
    if (reapIfEnded(child.get()) || gone_) {
      return;
    }
    static Reaper reaper;
    reaper.take(std::move(child));
  }

private:
  Reaper() : wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), thread_([this] { run(); }) {}

  ~Reaper() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake(wake_.get());
    thread_.join();
    gone_ = true;
  }

  void take(Descriptor child) {
    {
      std::lock_guard lock(mutex_);
      children_.push_back(std::move(child));
    }
    wake(wake_.get());
  }

  void run() {
    std::vector<pollfd> watched;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (stopping_) {
          return;
        }
        watched.assign(1, pollfd{wake_.get(), POLLIN, 0});
        for (const Descriptor& child : children_) {
          watched.push_back(pollfd{child.get(), POLLIN, 0});
        }
      }
      if (poll(watched.data(), watched.size(), -1) < 0) {
        continue;
      }
      uint64_t count;
      [[maybe_unused]] const ssize_t ignored = read(wake_.get(), &count, sizeof count);
      std::lock_guard lock(mutex_);
      std::erase_if(children_, [](const Descriptor& child) { return reapIfEnded(child.get()).has_value(); });
    }
  }

  // True once the reaper has been stopped at exit; later children are let go.
  static inline std::atomic<bool> gone_{false};
  std::mutex mutex_;
  std::vector<Descriptor> children_;
  bool stopping_ = false;
  const Descriptor wake_;
  std::thread thread_;
};

// A pipe end above the three standard descriptors, so that placing the child's streams
// can never overwrite another of its pipe ends when the caller has closed one of them.
Descriptor aboveStandardStreams(Descriptor fd) {
  if (fd.get() > STDERR_FILENO) {
    return fd;
  }
  const int moved = fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) {
    throwSystemError(errno, "fcntl");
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
  Descriptor read(ends[0]);
  Descriptor write(ends[1]);
  return {aboveStandardStreams(std::move(read)), aboveStandardStreams(std::move(write))};
}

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

void requireNoNul(const std::string& text) {
  if (text.find('\0') != std::string::npos) {
    throw std::invalid_argument("a child's argument or environment holds a NUL byte");
  }
}

std::vector<std::string> environmentEntries(const Environment& environment) {
  std::vector<std::string> entries;
  entries.reserve(environment.size());
  for (const auto& [name, value] : environment) {
    if (name.empty() || name.find('=') != std::string::npos) {
      throw std::invalid_argument("not a name of an environment variable: " + name);
    }
    entries.push_back(name + "=" + value);
    requireNoNul(entries.back());
  }
  return entries;
}

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) {
    pointers.push_back(text.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

// The child's end of each of its standard streams that is a pipe, set up in `actions`,
// and the caller's ends.
struct Streams {
  Descriptor child[3];
  Descriptor ours[3];
};

void connect(FileActions& actions, Streams& streams, int stream, Stream kind) {
  if (kind == Stream::nullDevice) {
    posix_spawn_file_actions_addopen(actions.get(), stream, "/dev/null", stream == 0 ? O_RDONLY : O_WRONLY, 0);
  } else if (kind == Stream::pipe) {
    Pipe pipe = makePipe();
    streams.child[stream] = stream == 0 ? std::move(pipe.read) : std::move(pipe.write);
    streams.ours[stream] = stream == 0 ? std::move(pipe.write) : std::move(pipe.read);
    posix_spawn_file_actions_adddup2(actions.get(), streams.child[stream].get(), stream);
  }
}

// Wakes a reader blocked in poll when its stop is requested.
class StopSignal {
public:
  explicit StopSignal(const std::stop_token& stop)
      : event_(stop.stop_possible() ? eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1),
        callback_(stop, [fd = event_.get()] { wake(fd); }) {
    if (stop.stop_possible() && event_.get() < 0) {
      throwSystemError(errno, "eventfd");
    }
  }
  int fd() const { return event_.get(); }

private:
  // Declared first, so the callback that writes to it goes before it is closed.
  Descriptor event_;
  std::stop_callback<std::function<void()>> callback_;
};

milliseconds leftUntil(Clock::time_point deadline) {
  if (deadline == Clock::time_point::max()) {
    return milliseconds::max();
  }
  return std::max(milliseconds(0), std::chrono::ceil<milliseconds>(deadline - Clock::now()));
}

Clock::time_point deadlineAfter(milliseconds limit) {
  return limit == milliseconds::max() ? Clock::time_point::max() : Clock::now() + limit;
}

void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// One read of at most `most` bytes into the sink: the count, 0 at the pipe's end, -1 when
// it holds nothing for now.
ssize_t readOnce(int fd, PipeSink& sink, std::size_t most) {
  const std::span<std::byte> room = sink.room();
  const ssize_t count = read(fd, room.data(), std::min(room.size(), most));
  if (count > 0) {
    sink.filled(static_cast<std::size_t>(count));
  } else if (count < 0 && errno != EAGAIN && errno != EINTR) {
    throwSystemError(errno, "read");
  }
  return count;
}

// One read of what the pipe holds; false at its end. Polling again costs less than a
// further read that finds the pipe empty, which would take its lock from the writer.
bool readAvailable(int fd, PipeSink& sink) { return readOnce(fd, sink, SIZE_MAX) != 0; }

} // namespace

struct Process::Child {
  pid_t pid = 0;
  Descriptor pidDescriptor;
  bool detached = false;
  Descriptor ends[3];
  mutable std::mutex mutex;
  std::optional<Termination> termination;

  bool reaped() {
    std::lock_guard lock(mutex);
    if (!termination) {
      termination = reapIfEnded(pidDescriptor.get());
    }
    return termination.has_value();
  }
  void signal(int number) {
    std::lock_guard lock(mutex);
    // Once reaped, the id may belong to another process; the descriptor never does.
    if (!termination) {
      syscall(SYS_pidfd_send_signal, pidDescriptor.get(), number, nullptr, 0);
    }
  }
};

Process Process::start(const Launch& launch) {
  std::vector<std::string> argv{launch.path};
  argv.insert(argv.end(), launch.arguments.begin(), launch.arguments.end());
  for (const std::string& text : argv) {
    requireNoNul(text);
  }
  std::vector<std::string> envp = launch.environment ? environmentEntries(*launch.environment) : std::vector<std::string>();
  std::vector<char*> argumentPointers = pointersTo(argv);
  std::vector<char*> environmentPointers = pointersTo(envp);

  FileActions actions;
  Streams streams;
  connect(actions, streams, STDIN_FILENO, launch.input);
  if (launch.outputDescriptor >= 0) {
    posix_spawn_file_actions_adddup2(actions.get(), launch.outputDescriptor, STDOUT_FILENO);
  } else {
    connect(actions, streams, STDOUT_FILENO, launch.output);
  }
  connect(actions, streams, STDERR_FILENO, launch.error);
  // The host may hold descriptors without close-on-exec; the child gets none of them.
  posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
  if (launch.workingFolder) {
    posix_spawn_file_actions_addchdir_np(actions.get(), launch.workingFolder->c_str());
  }
  const SpawnAttributes attributes(launch.newSession);

  auto child = std::make_unique<Child>();
  const int error = posix_spawn(&child->pid, launch.path.c_str(), actions.get(), attributes.get(),
                                argumentPointers.data(), launch.environment ? environmentPointers.data() : environ);
  if (error != 0) {
    throwSystemError(error, "posix_spawn");
  }
  child->pidDescriptor = Descriptor(pidfdOpen(child->pid));
  if (child->pidDescriptor.get() < 0) {
    const int openError = errno;
    ::kill(child->pid, SIGKILL);
    waitpid(child->pid, nullptr, 0);
    throwSystemError(openError, "pidfd_open");
  }
  child->detached = launch.detached;
  for (int stream = 0; stream < 3; ++stream) {
    child->ends[stream] = std::move(streams.ours[stream]);
  }
  return Process(std::move(child));
}

Process::Process(std::unique_ptr<Child> child) : child_(std::move(child)) {}
Process::Process(Process&& other) noexcept = default;

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    release();
    child_ = std::move(other.child_);
  }
  return *this;
}

Process::~Process() { release(); }

void Process::release() {
  if (!child_) {
    return;
  }
  for (Descriptor& end : child_->ends) {
    end.reset();
  }
  if (!child_->reaped()) {
    if (child_->detached) {
      Reaper::adopt(std::move(child_->pidDescriptor));
    } else {
      end();
    }
  }
  child_.reset();
}

pid_t Process::id() const { return child_->pid; }
int Process::input() const { return child_->ends[STDIN_FILENO].get(); }
int Process::output() const { return child_->ends[STDOUT_FILENO].get(); }
int Process::error() const { return child_->ends[STDERR_FILENO].get(); }
void Process::closeInput() { child_->ends[STDIN_FILENO].reset(); }
void Process::closeOutput() { child_->ends[STDOUT_FILENO].reset(); }
void Process::closeError() { child_->ends[STDERR_FILENO].reset(); }

bool Process::running() { return !child_->reaped(); }

std::optional<Termination> Process::termination() const {
  std::lock_guard lock(child_->mutex);
  return child_->termination;
}

std::optional<Termination> Process::wait(std::stop_token stop, milliseconds limit) {
  const Clock::time_point deadline = deadlineAfter(limit);
  // Without a stop to watch for the wait sleeps until the exit or the deadline.
  const milliseconds slice = stop.stop_possible() ? milliseconds(50) : milliseconds::max();
  while (!child_->reaped()) {
    const milliseconds left = leftUntil(deadline);
    if (stop.stop_requested() || left.count() == 0) {
      return std::nullopt;
    }
    // Readable once the child has ended; the descriptor lives as long as this Process.
    pollfd ended{child_->pidDescriptor.get(), POLLIN, 0};
    pollFor(&ended, 1, std::min(slice, left));
  }
  return termination();
}

void Process::terminate() { child_->signal(SIGTERM); }
void Process::kill() { child_->signal(SIGKILL); }

bool Process::end(milliseconds grace) {
  terminate();
  if (wait({}, grace)) {
    return false;
  }
  kill();
  wait();
  return true;
}

ReadEnd Process::readToEnd(PipeSink* output, PipeSink* error, std::stop_token stop, milliseconds limit) {
  struct Source {
    int fd;
    PipeSink* sink;
  };
  std::array<Source, 2> sources{};
  std::size_t open = 0;
  for (const Source source : {Source{this->output(), output}, Source{this->error(), error}}) {
    if (source.sink && source.fd >= 0) {
      setNonBlocking(source.fd);
      // A larger pipe lets a fast writer hand over more per wake-up.
      fcntl(source.fd, F_SETPIPE_SZ, static_cast<int>(pipeCapacity));
      sources[open++] = source;
    }
  }
  const StopSignal stopped(stop);
  const Clock::time_point deadline = deadlineAfter(limit);
  while (open > 0) {
    std::array<pollfd, 3> watched{{{stopped.fd(), POLLIN, 0}}};
    for (std::size_t i = 0; i < open; ++i) {
      watched[i + 1] = {sources[i].fd, POLLIN, 0};
    }
    const milliseconds left = leftUntil(deadline);
    if (left.count() == 0) {
      return ReadEnd::timedOut;
    }
    pollFor(watched.data(), open + 1, left);
    if (stop.stop_requested()) {
      return ReadEnd::stopped;
    }
    for (std::size_t i = open; i-- > 0;) {
      if (watched[i + 1].revents != 0 && !readAvailable(sources[i].fd, *sources[i].sink)) {
        sources[i] = sources[--open];
      }
    }
  }
  return ReadEnd::finished;
}

void Process::readHeld(PipeSink* output, PipeSink* error) {
  for (const auto& [fd, sink] : {std::pair{this->output(), output}, std::pair{this->error(), error}}) {
    if (!sink || fd < 0) {
      continue;
    }
    setNonBlocking(fd);
    for (std::size_t left = pipeCapacity; left > 0;) {
      const ssize_t count = readOnce(fd, *sink, left);
      if (count == 0 || (count < 0 && errno == EAGAIN)) {
        break;
      }
      left -= static_cast<std::size_t>(std::max<ssize_t>(count, 0));
    }
  }
}

std::span<std::byte> StringSink::room() { return buffer_; }

void StringSink::filled(std::size_t count) { text.append(reinterpret_cast<const char*>(buffer_.data()), count); }

Environment environmentWith(const Environment& changes) {
  Environment environment;
  for (char** variable = environ; *variable; ++variable) {
    const std::string_view entry(*variable);
    const std::size_t equals = entry.find('=');
    if (equals != std::string_view::npos && equals > 0) {
      environment.emplace(entry.substr(0, equals), entry.substr(equals + 1));
    }
  }
  for (const auto& [name, value] : changes) {
    environment.insert_or_assign(name, value);
  }
  return environment;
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

} // namespace platform::process
