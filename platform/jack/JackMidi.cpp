// The MIDI service over JACK: the Client that the link's endpoint manager uses, over one
// ClientCore with a port for each direction. Threads:
// - Senders hand their packet lists to the output port's queue and return (OutboundPort).
// - JACK's real-time thread runs each cycle of both ports; it never allocates, locks, logs
//   or blocks.
// - JACK's notification thread reports port changes and the server's death: that only wakes
//   our notifier thread (JACK refuses connections made from inside its callbacks).
// - Our notifier thread lists the ports again on each wake, diffs them against what it knew,
//   keeps the output port connected to every destination and reports the changes.
// - The input port's receive thread hands each cycle's packets on (InboundPort).
#include "platform/Midi.h"
#include "platform/Threads.h"
#include "platform/jack/ClientCore.h"
#include "platform/jack/InboundPort.h"
#include "platform/jack/Metadata.h"
#include "platform/jack/OutboundPort.h"
#include "platform/jack/Ports.h"

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <semaphore>
#include <set>
#include <thread>

namespace platform::midi {
namespace {

using jack::ClientCore;
using jack::clientPart;
using jack::connectJackPorts;
using jack::jackClientPrettyName;
using jack::jackPortPrettyName;
using jack::jackProperty;
using jack::ListedPort;
using jack::networkSessionKey;
using jack::otherMidiPorts;
using jack::setJackPortPrettyName;

// About two seconds of frames at 29.97 fps, each sent twice.
constexpr std::size_t outboundLists = 128;
// How long after a notification, and how often, the ports are listed again.
constexpr auto settleTime = std::chrono::seconds(2);
constexpr auto settlePoll = std::chrono::milliseconds(50);

struct KnownPort {
  std::string name;
  EndpointRef ref = 0;
  bool source = false;
};

class JackClient final : public Client, private ClientCore::Events {
public:
  explicit JackClient(ClientCallbacks callbacks);
  ~JackClient() override;

  // Opens and activates the client, lists the ports present and starts our threads.
  Status open(const std::string& name);

  Status createOutputPort(const std::string& name) override;
  Status createInputPort(const std::string& name) override;
  Status setPrettyName(OwnPort port, const std::string& prettyName) override;
  std::vector<EndpointRef> sources() const override { return endpoints(true); }
  std::vector<EndpointRef> destinations() const override { return endpoints(false); }
  std::optional<EndpointProperties> properties(EndpointRef endpoint) const override;
  Status connectSource(EndpointRef source) override;
  Status disconnectSource(EndpointRef source) override;
  std::vector<DeliveryFailure> send(PacketListView packets) override;
  std::uint64_t droppedLists() const override { return outbound_.dropped(); }
  void stopCallbacks() override;
  Status disposeOutputPort() override;
  Status disposeInputPort() override;
  Status dispose() override;

private:
  // ClientCore::Events: the real-time thread, then JACK's notification thread.
  void runCycle(jack_client_t* client, jack_nframes_t frames) override;
  void serverWentAway() override { notifierWake_.release(); }
  void portsChanged() override { notifierWake_.release(); }

  // Our threads.
  void runNotifier();
  void rescan(bool report);
  std::vector<ListedPort> listPorts();
  void connectOutputTo(const std::string& destination);
  void retrySource(EndpointRef source);
  bool destinationUnreachable() const;
  bool connectionPending() const;
  void markReachable(EndpointRef ref, bool reachable);

  std::vector<EndpointRef> endpoints(bool sources) const;
  std::optional<std::string> portName(EndpointRef endpoint) const;
  std::atomic<jack_port_t*>& ownPort(OwnPort port) { return port == OwnPort::output ? outbound_.port() : inbound_.port(); }
  Status registerPort(std::atomic<jack_port_t*>& port, const std::string& name, unsigned long flags);
  Status unregisterPort(std::atomic<jack_port_t*>& port);

  ClientCallbacks callbacks_;
  jack::OutboundPort outbound_{outboundLists};
  jack::InboundPort inbound_;
  std::counting_semaphore<> notifierWake_{0};
  std::atomic<bool> stopping_{false};
  bool abandoned_ = false; // set and read by the disposing thread only

  mutable std::mutex mutex_; // guards what follows; taken after the core's client lock, never before
  std::vector<KnownPort> known_; // in the order the server listed them, then of appearance
  std::map<EndpointRef, Status> unreachable_; // destinations the output could not connect to
  std::atomic<std::size_t> unreachableCount_{0}; // its size, for sends that take no lock
  std::set<EndpointRef> pendingSources_; // sources whose connection to the input JACK refused
  EndpointRef nextRef_ = 1;
  bool stopped_ = false;
  bool disposed_ = false;

  std::thread notifier_;
  // Last: closed first, while what its callbacks reach is still there. Empty when opening
  // failed, or once left to a server that stopped answering.
  std::unique_ptr<ClientCore> core_;
};

JackClient::JackClient(ClientCallbacks callbacks)
    : callbacks_(std::move(callbacks)), inbound_([this](const PacketListView& packets) { callbacks_.received(packets); }) {}

JackClient::~JackClient() {
  dispose();
}

Status JackClient::open(const std::string& name) {
  auto opened = ClientCore::open(name, *this, ClientCore::Watch::ports);
  if (!opened.core) {
    return opened.status;
  }
  core_ = std::move(opened.core);
  rescan(false);
  notifier_ = std::thread([this] {
    platform::threads::setCurrentThreadName("skrivo-midi-ntf");
    runNotifier();
  });
  inbound_.start();
  return status::ok;
}

void JackClient::runCycle(jack_client_t* client, jack_nframes_t frames) {
  outbound_.runCycle(frames);
  inbound_.runCycle(client, frames);
}

// A change reaches JACK's port lists only when the server switches graph states at a cycle
// boundary, which can come after the notification, so the ports are listed again for a while.
// Once settled the notifier sleeps until JACK tells of a change: it never wakes on its own.
void JackClient::runNotifier() {
  bool goneReported = false;
  auto settledAt = std::chrono::steady_clock::now();
  while (true) {
    // Keeps looking while the graph settles, and while a connection waits to be made.
    const bool settling = std::chrono::steady_clock::now() < settledAt || connectionPending();
    const bool woken = settling ? notifierWake_.try_acquire_for(settlePoll)
                                : (notifierWake_.acquire(), true);
    if (stopping_.load(std::memory_order_acquire)) {
      return;
    }
    if (core_->serverGone()) {
      if (!goneReported) {
        goneReported = true;
        core_->closeEarly();
        callbacks_.notify({Notification::Change::serverGone});
      }
      continue;
    }
    if (woken) {
      settledAt = std::chrono::steady_clock::now() + settleTime;
    }
    rescan(true);
  }
}

// In the order the server lists them; our own ports never count as sources or destinations.
std::vector<ListedPort> JackClient::listPorts() {
  return core_->withClient(std::vector<ListedPort>{}, [](jack_client_t* client) { return otherMidiPorts(client); });
}

void JackClient::markReachable(EndpointRef ref, bool reachable) {
  if (reachable) {
    unreachable_.erase(ref);
  } else {
    unreachable_[ref] = status::connectionFailed;
  }
  unreachableCount_.store(unreachable_.size(), std::memory_order_release);
}

void JackClient::connectOutputTo(const std::string& destination) {
  jack_port_t* output = outbound_.port().load(std::memory_order_acquire);
  if (output == nullptr) {
    return;
  }
  const bool connected = core_->withClient(false, [&](jack_client_t* client) {
    return connectJackPorts(client, jack_port_name(output), destination);
  });
  std::lock_guard lock(mutex_);
  const auto known = std::find_if(known_.begin(), known_.end(),
                                  [&](const KnownPort& port) { return port.name == destination; });
  if (known != known_.end()) {
    markReachable(known->ref, connected);
  }
}

// Port-removed notifications are unreliable in JACK, so every change is found by listing
// the ports again and comparing with what was known.
void JackClient::rescan(bool report) {
  const auto ports = listPorts();
  std::vector<Notification> changes;
  std::vector<std::string> newDestinations;
  std::vector<EndpointRef> retrySources;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(known_, [&](const KnownPort& known) {
      const bool stays = std::any_of(ports.begin(), ports.end(), [&](const ListedPort& port) {
        return port.name == known.name && port.source == known.source;
      });
      if (!stays) {
        changes.push_back({known.source ? Notification::Change::sourceRemoved
                                        : Notification::Change::destinationRemoved,
                           known.ref});
        markReachable(known.ref, true);
        pendingSources_.erase(known.ref);
      }
      return !stays;
    });
    for (const auto& port : ports) {
      const bool listed = std::any_of(known_.begin(), known_.end(),
                                      [&](const KnownPort& known) { return known.name == port.name; });
      if (listed) {
        continue;
      }
      const EndpointRef ref = nextRef_++;
      known_.push_back({port.name, ref, port.source});
      changes.push_back({port.source ? Notification::Change::sourceAdded
                                     : Notification::Change::destinationAdded,
                         ref});
      if (!port.source) {
        newDestinations.push_back(port.name);
      }
    }
    // A connection refused while the server was busy is asked for again.
    for (const auto& [ref, failure] : unreachable_) {
      const auto known = std::find_if(known_.begin(), known_.end(),
                                      [ref = ref](const KnownPort& port) { return port.ref == ref; });
      if (known != known_.end()) {
        newDestinations.push_back(known->name);
      }
    }
    retrySources.assign(pendingSources_.begin(), pendingSources_.end());
  }
  for (const auto& destination : newDestinations) {
    connectOutputTo(destination);
  }
  for (const EndpointRef source : retrySources) {
    retrySource(source);
  }
  if (report) {
    for (const auto& change : changes) {
      callbacks_.notify(change);
    }
  }
}

bool JackClient::destinationUnreachable() const {
  return unreachableCount_.load(std::memory_order_acquire) != 0;
}

// Known ports keep their references, which only grow: the order of first sight.
std::vector<EndpointRef> JackClient::endpoints(bool sources) const {
  std::vector<EndpointRef> found;
  std::lock_guard lock(mutex_);
  for (const auto& port : known_) {
    if (port.source == sources) {
      found.push_back(port.ref);
    }
  }
  return found;
}

std::optional<std::string> JackClient::portName(EndpointRef endpoint) const {
  std::lock_guard lock(mutex_);
  const auto known = std::find_if(known_.begin(), known_.end(),
                                  [&](const KnownPort& port) { return port.ref == endpoint; });
  if (known == known_.end()) {
    return std::nullopt;
  }
  return known->name;
}

// A client's pretty name lives on the client's UUID, the session mark on the port's. The
// session service holds every participant's ports in its one client, so its ports answer to
// their participant's name, which they carry as their pretty name.
std::optional<EndpointProperties> JackClient::properties(EndpointRef endpoint) const {
  const auto name = portName(endpoint);
  if (!name) {
    return std::nullopt;
  }
  EndpointProperties found{clientPart(*name), {}, false};
  core_->withClient(0, [&](jack_client_t* client) {
    found.prettyName = jackClientPrettyName(client, found.name).value_or("");
    jack_port_t* port = jack_port_by_name(client, name->c_str());
    found.networkSession = port != nullptr && jackProperty(jack_port_uuid(port), networkSessionKey).has_value();
    if (found.networkSession) {
      if (auto participant = jackPortPrettyName(port)) {
        found.name = *participant;
        found.prettyName = std::move(*participant);
      }
    }
    return 0;
  });
  return found;
}

Status JackClient::registerPort(std::atomic<jack_port_t*>& port, const std::string& name,
                                unsigned long flags) {
  if (port.load() != nullptr) {
    return status::ok;
  }
  jack_port_t* registered = core_->withClient<jack_port_t*>(nullptr, [&](jack_client_t* client) {
    return jack_port_register(client, name.c_str(), JACK_DEFAULT_MIDI_TYPE, flags, 0);
  });
  if (registered == nullptr) {
    return status::portRegistrationFailed;
  }
  port.store(registered, std::memory_order_release);
  return status::ok;
}

Status JackClient::createOutputPort(const std::string& name) {
  const Status result = registerPort(outbound_.port(), name, JackPortIsOutput);
  if (result == status::ok) {
    for (const EndpointRef destination : destinations()) {
      if (const auto destinationName = portName(destination)) {
        connectOutputTo(*destinationName);
      }
    }
  }
  return result;
}

Status JackClient::createInputPort(const std::string& name) {
  return registerPort(inbound_.port(), name, JackPortIsInput);
}

Status JackClient::setPrettyName(OwnPort which, const std::string& prettyName) {
  jack_port_t* port = ownPort(which).load(std::memory_order_acquire);
  if (port == nullptr) {
    return status::invalidPort;
  }
  const bool set = core_->withClient(false, [&](jack_client_t* client) {
    return setJackPortPrettyName(client, port, prettyName);
  });
  return set ? status::ok : status::invalidPort;
}

Status JackClient::connectSource(EndpointRef source) {
  jack_port_t* input = inbound_.port().load(std::memory_order_acquire);
  if (input == nullptr) {
    return status::invalidPort;
  }
  const auto name = portName(source);
  if (!name) {
    return status::unknownEndpoint;
  }
  const bool connected = core_->withClient(false, [&](jack_client_t* client) {
    return connectJackPorts(client, *name, jack_port_name(input));
  });
  if (!connected) {
    // A client's ports are listed before it is active, and JACK refuses to connect them
    // until it is: a source that sends as soon as it is connected must not be left out, so
    // the notifier asks again until JACK takes the connection or the port goes.
    std::lock_guard lock(mutex_);
    pendingSources_.insert(source);
    notifierWake_.release();
  }
  return status::ok;
}

// Under the client's lock throughout, so that a disconnectSource in between either comes
// first (and nothing is connected) or undoes this.
void JackClient::retrySource(EndpointRef source) {
  jack_port_t* input = inbound_.port().load(std::memory_order_acquire);
  const auto name = portName(source);
  if (input == nullptr || !name) {
    return;
  }
  core_->withClient(false, [&](jack_client_t* client) {
    std::lock_guard lock(mutex_);
    const bool made = pendingSources_.contains(source) && connectJackPorts(client, *name, jack_port_name(input));
    if (made) {
      pendingSources_.erase(source);
    }
    return made;
  });
}

bool JackClient::connectionPending() const {
  std::lock_guard lock(mutex_);
  return !unreachable_.empty() || !pendingSources_.empty();
}

Status JackClient::disconnectSource(EndpointRef source) {
  {
    std::lock_guard lock(mutex_);
    pendingSources_.erase(source);
  }
  jack_port_t* input = inbound_.port().load(std::memory_order_acquire);
  if (input == nullptr) {
    return status::invalidPort;
  }
  const auto name = portName(source);
  if (!name) {
    // The port has gone, and its connections with it.
    return status::ok;
  }
  const int result = core_->withClient(-1, [&](jack_client_t* client) {
    return jack_disconnect(client, name->c_str(), jack_port_name(input));
  });
  return result == 0 ? status::ok : status::disconnectionFailed;
}

// The post path of every frame: a few atomics and one copy into the queue.
[[gnu::hot]] std::vector<DeliveryFailure> JackClient::send(PacketListView packets) {
  if (core_->serverGone()) {
    return {};
  }
  if (outbound_.port().load(std::memory_order_acquire) == nullptr) {
    return {{0, status::invalidPort}};
  }
  if (!outbound_.push(packets)) {
    return {{0, status::messageTooLong}};
  }
  if (!destinationUnreachable()) {
    return {};
  }
  std::vector<DeliveryFailure> failures;
  std::lock_guard lock(mutex_);
  for (const auto& [destination, failure] : unreachable_) {
    failures.push_back({destination, failure});
  }
  return failures;
}

void JackClient::stopCallbacks() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_ || !core_) {
      return;
    }
    stopped_ = true;
  }
  // What was sent before teardown still reaches the destinations: the cycle which wrote the
  // last of it must end first (PipeWire drops the output of a cycle its client leaves within).
  if (core_->awaitIdle([this] { return outbound_.busy(); })) {
    core_->deactivate();
  } else {
    abandoned_ = true;
    core_->abandon();
  }
  stopping_.store(true, std::memory_order_release);
  notifierWake_.release();
  if (notifier_.joinable()) {
    notifier_.join();
  }
  inbound_.stop();
}

Status JackClient::unregisterPort(std::atomic<jack_port_t*>& port) {
  stopCallbacks();
  jack_port_t* registered = port.exchange(nullptr);
  if (registered == nullptr) {
    return status::invalidPort;
  }
  if (!core_ || core_->serverGone() || abandoned_) {
    return status::ok; // its server took it along, or keeps it with the abandoned client
  }
  const int result = core_->withClient(-1, [&](jack_client_t* client) {
    return jack_port_unregister(client, registered);
  });
  return result == 0 ? status::ok : status::invalidPort;
}

Status JackClient::disposeOutputPort() { return unregisterPort(outbound_.port()); }

Status JackClient::disposeInputPort() { return unregisterPort(inbound_.port()); }

Status JackClient::dispose() {
  stopCallbacks();
  {
    std::lock_guard lock(mutex_);
    if (disposed_ || !core_) {
      return status::invalidClient;
    }
    disposed_ = true;
  }
  if (abandoned_) {
    ClientCore::leaveBehind(std::move(core_));
    return status::serverHung;
  }
  return core_->close();
}

class JackService final : public Service {
public:
  Opened createClient(const std::string& name, ClientCallbacks callbacks) override {
    auto client = std::make_unique<JackClient>(std::move(callbacks));
    const Status opened = client->open(name);
    if (opened != status::ok) {
      return {nullptr, opened};
    }
    return {std::move(client), status::ok};
  }
};

} // namespace

std::shared_ptr<Service> jackService() {
  static const auto service = std::make_shared<JackService>();
  return service;
}

} // namespace platform::midi
