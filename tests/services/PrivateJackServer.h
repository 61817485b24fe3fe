#pragma once

#include "ChildProcess.h"

#include <memory>
#include <string>

namespace testservices {

// A JACK server of this test process alone (dummy driver, 256 frames at 48 kHz),
// named after the process id. While it lives, JACK_DEFAULT_SERVER names it in this
// process's environment, so clients opened here and children started here use it.
// With SKRIVO_TEST_JACK=pipewire (the tests then run under pw-jack) it is a private
// PipeWire server instead, found through XDG_RUNTIME_DIR, with a quantum of 256 frames.
class PrivateJackServer {
public:
  // Tests run the server's threads as ordinary ones. Benchmarks of what a user sees ask for
  // real-time ones, as JACK runs by default; where the system refuses them, jackd goes on
  // without them.
  enum class Scheduling { ordinary, realtime };
  // jackd's most ports for all clients together. Few keep its shared memory small (about
  // 40 MB at 64); a benchmark with many participants beside a baseline client needs more.
  static constexpr int defaultPortLimit = 64;

  // Returns once the server answers. When none can be had, the running test is skipped with
  // the reason (outside a test: throws). PipeWire has no port limit to set.
  explicit PrivateJackServer(Scheduling scheduling = Scheduling::ordinary, int portLimit = defaultPortLimit);
  ~PrivateJackServer(); // stops it by its process id and waits for it
  PrivateJackServer(const PrivateJackServer&) = delete;
  PrivateJackServer& operator=(const PrivateJackServer&) = delete;

  const std::string& name() const { return name_; }
  // The server's process (jackd, or pipewire when it stands in).
  pid_t pid() const { return server_ ? server_->pid() : -1; }
  // Ends the server abruptly (SIGKILL), as a crash would.
  void kill();
  // Starts it again under the same name. JACK reclaims a killed server's registry slot
  // (there are eight for the whole machine) only for a server of the same name, so the
  // destructor restarts a killed server before stopping it properly.
  void restart();

private:
  void start();
  void removeLeftovers() const;

  std::string name_;
  Scheduling scheduling_;
  int portLimit_;
  std::unique_ptr<ChildProcess> server_;
};

// True while the JACK server named by JACK_DEFAULT_SERVER (or `name`) answers.
bool jackServerRunning();
bool jackServerRunning(const std::string& name);

} // namespace testservices
