#pragma once
// One JACK client holding any number of channels (port pairs): the session service gives
// each participant one, the monitor uses one for itself. One client costs one real-time
// thread and one place in JACK's cycle however many channels it holds.
//
// Threads: every call but serverGone, xruns and cycles comes from one owning thread at a time
// (never a real-time one, never a JACK callback). JACK's real-time thread runs each attached
// channel's rings; JACK's own threads report the server's death through `gone`.

#include "platform/Midi.h"
#include "platform/jack/Channel.h"
#include "platform/jack/ClientCore.h"
#include "platform/jack/Ports.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::jack {

class ChannelClient : private ClientCore::Events {
public:
  struct Opened {
    std::unique_ptr<ChannelClient> client; // empty when opening failed
    midi::Status status = midi::status::ok;
  };
  // Opens and activates a client without starting a server, with room for `capacity`
  // channels. `gone` runs on a JACK thread when the server goes away: it may only set a
  // flag or wake a thread.
  static Opened open(const std::string& name, std::size_t capacity, std::function<void()> gone = {});

  // Detaches every channel and closes the client, also after the server has gone.
  ~ChannelClient() override;
  ChannelClient(const ChannelClient&) = delete;
  ChannelClient& operator=(const ChannelClient&) = delete;

  // The name JACK gave the client (a suffix when another client had the one asked for).
  std::string name() const;

  // Registers the channel's ports, marks them and hands the channel to the real-time
  // thread. Names are the caller's to keep apart: JACK refuses a port name twice.
  midi::Status attach(const std::shared_ptr<MidiChannel>& channel);
  // Takes the channel from the real-time thread, waits until no cycle uses it, and
  // unregisters its ports. A channel that is not attached is left as it is.
  void detach(const std::shared_ptr<MidiChannel>& channel);
  // Hands an attached channel's ports, connections and all, to a channel of the same port
  // names that is not attached: a participant that comes back keeps what was wired to it.
  midi::Status replace(const std::shared_ptr<MidiChannel>& attached, const std::shared_ptr<MidiChannel>& successor);
  // "client:port" of a channel's port as JACK names it.
  std::string fullName(const std::string& port) const;

  std::vector<ListedPort> otherPorts() const;
  bool connect(const std::string& source, const std::string& destination) const;

  // Any thread.
  bool serverGone() const { return core_->serverGone(); }
  std::uint64_t xruns() const { return core_->xruns(); }
  std::uint64_t cycles() const { return core_->cycles(); }

private:
  ChannelClient(std::size_t capacity, std::function<void()> gone);
  // ClientCore::Events: the real-time thread, then a JACK thread.
  void runCycle(jack_client_t* client, jack_nframes_t frames) override;
  void serverWentAway() override;
  // The owner never closes the client early: its calls use it freely.
  jack_client_t* client() const { return core_->client(); }
  void awaitCycleEnd() const;
  void unpublish(MidiChannel& channel);
  bool makePort(std::atomic<_jack_port*>& port, const std::string& name, unsigned long flags,
                const std::string& prettyName, const std::string& sessionName);

  std::function<void()> gone_;
  // Real-time thread: reads the slots; the owner fills and empties them.
  std::vector<std::atomic<MidiChannel*>> slots_;
  std::vector<std::shared_ptr<MidiChannel>> attached_; // owner thread: what the slots point at
  std::unique_ptr<ClientCore> core_; // last: closed first, while the channels are still there
};

} // namespace platform::jack
