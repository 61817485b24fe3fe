#pragma once
// One open JACK client, under the module's link client and the channel client alike: the
// callbacks set before activation, its process cycles counted, the server's death and its
// missed cycles, the calls of our threads guarded against a client closed early, and a
// client left to a server that stopped answering.
//
// Threads: JACK's real-time thread runs the owner's Cycle, then counts the cycle. JACK's
// notification threads report the server's death and port changes through Events, which
// may only set a flag or wake a thread. Every other call comes from threads of ours.

#include "platform/Midi.h"
#include "platform/RealtimeCycles.h"

#include <jack/jack.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace platform::jack {

class ClientCore {
public:
  class Events {
  public:
    virtual ~Events() = default;
    // Real time: what one process cycle of `client` does. Never allocates, locks, logs or
    // blocks. Cycles may come before open has returned.
    virtual void runCycle(jack_client_t* client, jack_nframes_t frames) = 0;
    // JACK's notification thread, once: the server went away.
    virtual void serverWentAway() {}
    // JACK's notification thread: a port appeared, went, or took another name.
    virtual void portsChanged() {}
  };
  // What the client listens to besides its cycles and its server's death.
  enum class Watch { cyclesOnly, ports };

  struct Opened {
    std::unique_ptr<ClientCore> core; // empty when opening failed
    midi::Status status = midi::status::ok;
  };
  // Opens and activates a client without starting a server. `events` outlives the core, or
  // its client is left behind first (leaveBehind).
  static Opened open(const std::string& name, Events& events, Watch watch = Watch::cyclesOnly);

  // Closes the client unless it was closed already or left behind.
  ~ClientCore();
  ClientCore(const ClientCore&) = delete;
  ClientCore& operator=(const ClientCore&) = delete;

  // Runs `use` on the client unless it is closed (then `closed` comes back). Our threads
  // only; the real-time thread uses the client freely, since it runs only while it is open.
  template <typename Result, typename Use> Result withClient(Result closed, Use use) const {
    std::lock_guard lock(clientMutex_);
    return closed_ ? closed : use(client_);
  }
  // The client as the real-time thread uses it.
  jack_client_t* client() const { return client_; }

  // Any thread.
  bool serverGone() const { return serverGone_.load(std::memory_order_acquire); }
  std::uint64_t xruns() const { return xruns_.load(std::memory_order_relaxed); }
  std::uint64_t cycles() const { return cycles_.ended(); }

  // Waits until `busy` has stayed false through two cycle ends, so that the cycle which
  // took the last of what it stands for has ended; false when the server stopped calling.
  bool awaitIdle(const std::function<bool()>& busy) const;
  // No cycle runs the owner's Cycle once this has returned; the client stays open.
  void deactivate();
  // After the server has gone, when no callback of JACK's runs any more: a dead client left
  // open spoils the next one this process opens.
  void closeEarly();
  // For a server that stopped answering while it still holds our client: every further call
  // would wait for it. From then on callbacks do nothing and calls find the client closed.
  void abandon();
  bool abandoned() const { return abandoned_.load(std::memory_order_acquire); }
  // An abandoned core is kept for the rest of the process, for callbacks that may still come
  // when its server resumes.
  static void leaveBehind(std::unique_ptr<ClientCore> core);
  // Closes the client; JACK wants that even after its server has gone.
  midi::Status close();

private:
  ClientCore(jack_client_t* client, Events& events);
  midi::Status activate(Watch watch);
  bool running() const;

  static int process(jack_nframes_t frames, void* self);
  static int xrun(void* self);
  static void shutdown(void* self);
  static void portChanged(void* self);

  jack_client_t* const client_;
  Events& events_;
  mutable std::mutex clientMutex_;
  bool closed_ = false; // guarded by clientMutex_
  std::atomic<bool> active_{false};
  std::atomic<bool> abandoned_{false};
  std::atomic<bool> serverGone_{false};
  std::atomic<std::uint64_t> xruns_{0};
  realtime::CycleCounter cycles_;
};

} // namespace platform::jack
