#pragma once
// Child processes: started with posix_spawn, without a shell, each owned by exactly one
// Process, and every one reaped. A child inherits no descriptor but its three standard
// streams, whatever the host leaves open.
#include <array>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform::process {

using Environment = std::map<std::string, std::string>;

// What a standard stream of the child is connected to.
enum class Stream { inherit, nullDevice, pipe };

// How a child is to be started. Every member has a default, so designated initializers
// may leave out any of them.
struct Launch {
  // The executable's path; PATH is not searched (see findProgram).
  std::string path{};
  // Handed over as they are, after the program's own name, which is `path`.
  std::vector<std::string> arguments{};
  // The child's whole environment; none: this process's.
  std::optional<Environment> environment{};
  // None: the caller's.
  std::optional<std::string> workingFolder{};
  Stream input = Stream::inherit;
  Stream output = Stream::inherit;
  Stream error = Stream::inherit;
  // Replaces `output` when not -1: a descriptor of the caller's, which the child gets as
  // its standard output (a file a test peer writes, say). The caller keeps it.
  int outputDescriptor = -1;
  // The child leads a session of its own, away from the caller's terminal.
  bool newSession = false;
  // The child runs on when its Process goes and is reaped in the background once it ends.
  // Otherwise the Process ends it (terminate, then kill after a grace period) and reaps it.
  bool detached = false;
};

// How a reaped child ended: its exit code, or the number of the signal that ended it.
// A child that the host reaped behind our back (SIGCHLD ignored) ended with -1.
struct Termination {
  bool bySignal = false;
  int number = -1;
  std::optional<int> exitCode() const { return bySignal || number < 0 ? std::nullopt : std::optional(number); }
};

// Receives the bytes read from a pipe.
class PipeSink {
public:
  // Room for the next read, at least one byte.
  virtual std::span<std::byte> room() = 0;
  // The first `count` bytes of the last room now hold the bytes read.
  virtual void filled(std::size_t count) = 0;

protected:
  ~PipeSink() = default;
};

// Gathers a pipe's bytes into a string; for small outputs.
class StringSink final : public PipeSink {
public:
  std::span<std::byte> room() override;
  void filled(std::size_t count) override;
  std::string text;

private:
  std::array<std::byte, 4096> buffer_;
};

enum class ReadEnd { finished, stopped, timedOut };

// Status calls (running, wait, termination, terminate, kill, end) may come from any
// thread at once; each pipe end is used by one thread at a time. Moving a Process that
// another thread is using is not allowed.
class Process {
public:
  // Throws std::system_error when the child cannot be started and std::invalid_argument
  // for text that a child cannot be given (a NUL byte, an empty name or a "=" in a name).
  static Process start(const Launch& launch);

  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  pid_t id() const;

  // The caller's ends of the pipes, -1 where there is none: writing to the child's
  // standard input, reading its standard output and error.
  int input() const;
  int output() const;
  int error() const;
  void closeInput();
  void closeOutput();
  void closeError();

  // Reads the child's output and error pipes (those given a sink) until each ends,
  // both polled so that neither waits on the other. Stops early, leaving the pipes
  // open, when `stop` is requested or `limit` passes.
  ReadEnd readToEnd(PipeSink* output, PipeSink* error, std::stop_token stop = {},
                    std::chrono::milliseconds limit = std::chrono::milliseconds::max());
  // Reads what the pipes (those given a sink) hold now, without waiting for more: at most
  // pipeCapacity bytes of each, so that a writer still going cannot hold the caller.
  void readHeld(PipeSink* output, PipeSink* error);

  // True until the child has ended; an ended child is reaped here.
  bool running();
  // Once the child has been reaped; none before.
  std::optional<Termination> termination() const;
  // Waits until the child has ended and reaps it; none when `stop` is requested or
  // `limit` passes first (the child then runs on).
  std::optional<Termination> wait(std::stop_token stop = {},
                                  std::chrono::milliseconds limit = std::chrono::milliseconds::max());
  // SIGTERM and SIGKILL; neither can reach another process that took over the id.
  void terminate();
  void kill();
  // Terminates the child, kills it if it is still there after `grace`, and reaps it.
  // True when it had to be killed.
  bool end(std::chrono::milliseconds grace = defaultGrace);

  static constexpr std::chrono::milliseconds defaultGrace{2000};
  // What readToEnd asks of each pipe: the most an unprivileged process may set by default.
  static constexpr std::size_t pipeCapacity = std::size_t{1} << 20;

private:
  struct Child;
  explicit Process(std::unique_ptr<Child> child);
  void release();
  std::unique_ptr<Child> child_;
};

// This process's environment with `changes` made.
Environment environmentWith(const Environment& changes);

// The full path of `name` found in the absolute folders of PATH; none when it is in none.
std::optional<std::string> findProgram(const std::string& name);

} // namespace platform::process
