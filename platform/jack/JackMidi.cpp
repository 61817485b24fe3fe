// The MIDI service over JACK. Threads:
// - JACK's real-time thread runs `process`: it moves queued packets to the output port and
//   the input port's events into the inbound ring; it never allocates, locks, logs or blocks.
// - JACK's notification thread runs the registration and shutdown callbacks: they only wake
//   our notifier thread (JACK refuses connections made from inside its callbacks).
// - Our notifier thread lists the ports again on each wake, diffs them against what it knew,
//   keeps the output port connected to every destination and reports the changes.
// - Our receive thread hands each cycle's packets on; handling there may block.
#include "platform/Midi.h"
#include "platform/jack/RecordRing.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <semaphore>
#include <thread>

namespace platform::midi {
namespace {

constexpr std::size_t outboundCapacity = 1 << 16;
constexpr std::size_t inboundCapacity = 1 << 18;
// The largest packed list that one send or one cycle may carry.
constexpr std::size_t maxRecord = 1 << 14;
// What JACK stores per event besides bytes beyond its inline four (time, size, offset).
constexpr std::size_t jackEventHeader = 12;
constexpr std::size_t jackInlineBytes = 4;
// How often a server that answers is asked to take the client.
constexpr int openAttempts = 3;
// How long after a notification, and how often, the ports are listed again.
constexpr auto settleTime = std::chrono::seconds(2);
constexpr auto settlePoll = std::chrono::milliseconds(50);

// JACK's logging goes nowhere: failures reach the system log as our own lines.
void quiet(const char*) {}

std::string clientPart(const std::string& portName) {
  return portName.substr(0, portName.find(':'));
}

struct KnownPort {
  EndpointRef ref = 0;
  bool source = false;
};

class JackClient final : public Client {
public:
  JackClient(jack_client_t* client, ClientCallbacks callbacks);
  ~JackClient() override;

  Status createOutputPort(const std::string& name) override;
  Status createInputPort(const std::string& name) override;
  std::vector<EndpointRef> sources() const override { return endpoints(true); }
  std::vector<EndpointRef> destinations() const override { return endpoints(false); }
  std::optional<EndpointProperties> properties(EndpointRef endpoint) const override;
  Status connectSource(EndpointRef source) override;
  Status disconnectSource(EndpointRef source) override;
  std::vector<DeliveryFailure> send(const PacketList& packets) override;
  void stopCallbacks() override;
  Status disposeOutputPort() override;
  Status disposeInputPort() override;
  Status dispose() override;

  Status activate();

private:
  // Real time.
  static int process(jack_nframes_t frames, void* self);
  void writeOutbound(jack_nframes_t frames);
  void awaitOutboundDelivered();
  bool fitsInto(void* buffer) const;
  void readInbound(jack_nframes_t frames);

  // JACK's notification thread.
  static void portRegistered(jack_port_id_t, int, void* self);
  static void portRenamed(jack_port_id_t, const char*, const char*, void* self);
  static void serverShutdown(jack_status_t, const char*, void* self);

  // Our threads.
  void runNotifier();
  void runReceiver();
  void rescan(bool report);
  std::map<std::string, bool> listPorts();
  void connectOutputTo(const std::string& destination);
  bool destinationUnreachable() const;

  template <typename Result, typename Use> Result withClient(Result closed, Use use);
  void closeAfterServerGone();
  std::vector<EndpointRef> endpoints(bool sources) const;
  std::optional<std::string> portName(EndpointRef endpoint) const;
  Status registerPort(std::atomic<jack_port_t*>& port, const std::string& name, unsigned long flags);
  Status unregisterPort(std::atomic<jack_port_t*>& port);

  // The real-time thread uses client_ freely: it runs only while the client is open. Our
  // threads reach it through withClient, since a server that has gone makes the notifier
  // close it early (a dead client left open spoils the next one this process opens).
  jack_client_t* client_;
  std::mutex clientMutex_; // taken before mutex_, never after
  bool closed_ = false;
  ClientCallbacks callbacks_;

  // Shared with the real-time thread; published by `active_` and the port pointers.
  std::atomic<bool> active_{false};
  std::atomic<jack_port_t*> output_{nullptr};
  std::atomic<jack_port_t*> input_{nullptr};
  RecordRing outbound_{outboundCapacity};
  RecordRing inbound_{inboundCapacity};
  std::atomic<std::uint64_t> cycles_{0};
  // Packet lists pushed by senders and taken out (written or dropped) by the real-time thread:
  // equal once every list sent so far has left.
  std::atomic<std::uint64_t> listsQueued_{0};
  std::atomic<std::uint64_t> listsTaken_{0};
  // Real-time thread only.
  std::vector<std::uint8_t> outScratch_ = std::vector<std::uint8_t>(maxRecord);
  std::size_t pendingOut_ = 0; // a popped list that did not fit the last cycle's buffer
  std::vector<std::uint8_t> inScratch_ = std::vector<std::uint8_t>(maxRecord);

  std::atomic<bool> serverGone_{false};
  std::atomic<bool> stopping_{false};
  std::counting_semaphore<> notifierWake_{0};
  std::counting_semaphore<> receiverWake_{0};
  std::mutex senderMutex_; // the outbound ring has one producer at a time

  mutable std::mutex mutex_; // guards what follows
  std::map<std::string, KnownPort> known_;
  std::map<EndpointRef, std::string> names_;
  std::map<EndpointRef, Status> unreachable_; // destinations the output could not connect to
  EndpointRef nextRef_ = 1;
  bool stopped_ = false;
  bool disposed_ = false;

  std::thread notifier_;
  std::thread receiver_;
};

JackClient::JackClient(jack_client_t* client, ClientCallbacks callbacks)
    : client_(client), callbacks_(std::move(callbacks)) {}

JackClient::~JackClient() {
  dispose();
}

// Callbacks must all be set before activation.
Status JackClient::activate() {
  jack_set_process_callback(client_, process, this);
  jack_set_port_registration_callback(client_, portRegistered, this);
  jack_set_port_rename_callback(client_, portRenamed, this);
  jack_on_info_shutdown(client_, serverShutdown, this);
  // PipeWire's JACK calls only the plain shutdown callback when its server goes.
  jack_on_shutdown(client_, [](void* self) { serverShutdown(JackServerError, "", self); }, this);
  active_.store(true, std::memory_order_release);
  if (jack_activate(client_) != 0) {
    active_.store(false, std::memory_order_release);
    return status::serverUnavailable;
  }
  rescan(false);
  notifier_ = std::thread([this] { runNotifier(); });
  receiver_ = std::thread([this] { runReceiver(); });
  return status::ok;
}

int JackClient::process(jack_nframes_t frames, void* self) {
  auto& client = *static_cast<JackClient*>(self);
  if (client.active_.load(std::memory_order_acquire)) {
    client.writeOutbound(frames);
    client.readInbound(frames);
  }
  // Lets teardown see everything this cycle did, after JACK has stopped calling.
  client.cycles_.fetch_add(1, std::memory_order_release);
  return 0;
}

// Whether the popped list in outScratch_ fits the output buffer now, whole.
bool JackClient::fitsInto(void* buffer) const {
  std::size_t needed = 0;
  for (const Packet packet : PacketListView({outScratch_.data(), pendingOut_})) {
    needed += jackEventHeader + (packet.bytes.size() > jackInlineBytes ? packet.bytes.size() : 0);
  }
  return needed <= jack_midi_max_event_size(buffer) + jackEventHeader;
}

void JackClient::writeOutbound(jack_nframes_t frames) {
  jack_port_t* port = output_.load(std::memory_order_acquire);
  if (port == nullptr) {
    return;
  }
  void* buffer = jack_port_get_buffer(port, frames);
  jack_midi_clear_buffer(buffer);
  for (bool empty = true;; empty = false) {
    if (pendingOut_ == 0) {
      pendingOut_ = outbound_.pop(outScratch_);
      if (pendingOut_ == 0) {
        return;
      }
    }
    if (!fitsInto(buffer)) {
      if (empty) {
        pendingOut_ = 0; // it would not fit even an empty buffer: never hold up the rest
        listsTaken_.fetch_add(1, std::memory_order_release);
      }
      return; // the rest leaves next cycle, still in order
    }
    for (const Packet packet : PacketListView({outScratch_.data(), pendingOut_})) {
      jack_midi_event_write(buffer, 0, packet.bytes.data(), packet.bytes.size());
    }
    pendingOut_ = 0;
    listsTaken_.fetch_add(1, std::memory_order_release);
  }
}

void JackClient::readInbound(jack_nframes_t frames) {
  jack_port_t* port = input_.load(std::memory_order_acquire);
  if (port == nullptr) {
    return;
  }
  void* buffer = jack_port_get_buffer(port, frames);
  const jack_nframes_t count = jack_midi_get_event_count(buffer);
  if (count == 0) {
    return;
  }
  PacketListWriter list(inScratch_);
  const jack_nframes_t cycleStart = jack_last_frame_time(client_);
  for (jack_nframes_t i = 0; i < count; ++i) {
    jack_midi_event_t event;
    if (jack_midi_event_get(&event, buffer, i) == 0) {
      list.add(cycleStart + event.time, {event.buffer, event.size});
    }
  }
  // A full ring drops this cycle's packets; the receiver is far behind.
  if (inbound_.push(list.packed())) {
    receiverWake_.release();
  }
}

void JackClient::portRegistered(jack_port_id_t, int, void* self) {
  static_cast<JackClient*>(self)->notifierWake_.release();
}

void JackClient::portRenamed(jack_port_id_t, const char*, const char*, void* self) {
  static_cast<JackClient*>(self)->notifierWake_.release();
}

void JackClient::serverShutdown(jack_status_t, const char*, void* self) {
  auto* client = static_cast<JackClient*>(self);
  client->serverGone_.store(true, std::memory_order_release);
  client->notifierWake_.release();
}

// A change reaches JACK's port lists only when the server switches graph states at a cycle
// boundary, which can come after the notification, so the ports are listed again for a while.
void JackClient::runNotifier() {
  bool goneReported = false;
  auto settledAt = std::chrono::steady_clock::now();
  while (true) {
    // Keeps looking while the graph settles, and while a destination waits for its connection.
    const bool settling = std::chrono::steady_clock::now() < settledAt || destinationUnreachable();
    const bool woken = settling ? notifierWake_.try_acquire_for(settlePoll)
                                : (notifierWake_.acquire(), true);
    if (stopping_.load(std::memory_order_acquire)) {
      return;
    }
    if (serverGone_.load(std::memory_order_acquire)) {
      if (!goneReported) {
        goneReported = true;
        closeAfterServerGone();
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

void JackClient::runReceiver() {
  std::vector<std::uint8_t> packed(maxRecord);
  while (true) {
    receiverWake_.acquire();
    if (stopping_.load(std::memory_order_acquire)) {
      return;
    }
    while (const std::size_t size = inbound_.pop(packed)) {
      callbacks_.received(PacketListView({packed.data(), size}));
    }
  }
}

// Our own ports never count as sources or destinations.
std::map<std::string, bool> JackClient::listPorts() {
  return withClient(std::map<std::string, bool>{}, [](jack_client_t* client) {
    std::map<std::string, bool> ports; // name -> is a source
    const char** names = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, 0);
    for (const char** name = names; name != nullptr && *name != nullptr; ++name) {
      jack_port_t* port = jack_port_by_name(client, *name);
      if (port == nullptr || jack_port_is_mine(client, port)) {
        continue;
      }
      const int flags = jack_port_flags(port);
      if ((flags & (JackPortIsOutput | JackPortIsInput)) != 0) {
        ports.emplace(*name, (flags & JackPortIsOutput) != 0);
      }
    }
    jack_free(names);
    return ports;
  });
}

void JackClient::connectOutputTo(const std::string& destination) {
  jack_port_t* output = output_.load(std::memory_order_acquire);
  if (output == nullptr) {
    return;
  }
  const int result = withClient(-1, [&](jack_client_t* client) {
    return jack_connect(client, jack_port_name(output), destination.c_str());
  });
  std::lock_guard lock(mutex_);
  const auto known = known_.find(destination);
  if (known == known_.end()) {
    return;
  }
  if (result == 0 || result == EEXIST) {
    unreachable_.erase(known->second.ref);
  } else {
    unreachable_[known->second.ref] = status::connectionFailed;
  }
}

// Port-removed notifications are unreliable in JACK, so every change is found by listing
// the ports again and comparing with what was known.
void JackClient::rescan(bool report) {
  const auto ports = listPorts();
  std::vector<Notification> changes;
  std::vector<std::string> newDestinations;
  {
    std::lock_guard lock(mutex_);
    for (auto known = known_.begin(); known != known_.end();) {
      const auto now = ports.find(known->first);
      if (now != ports.end() && now->second == known->second.source) {
        ++known;
        continue;
      }
      changes.push_back({known->second.source ? Notification::Change::sourceRemoved
                                              : Notification::Change::destinationRemoved,
                         known->second.ref});
      names_.erase(known->second.ref);
      unreachable_.erase(known->second.ref);
      known = known_.erase(known);
    }
    for (const auto& [name, source] : ports) {
      if (known_.contains(name)) {
        continue;
      }
      const EndpointRef ref = nextRef_++;
      known_.emplace(name, KnownPort{ref, source});
      names_.emplace(ref, name);
      changes.push_back({source ? Notification::Change::sourceAdded
                                : Notification::Change::destinationAdded,
                         ref});
      if (!source) {
        newDestinations.push_back(name);
      }
    }
    // A connection refused while the server was busy is asked for again.
    for (const auto& [ref, failure] : unreachable_) {
      if (const auto name = names_.find(ref); name != names_.end()) {
        newDestinations.push_back(name->second);
      }
    }
  }
  for (const auto& destination : newDestinations) {
    connectOutputTo(destination);
  }
  if (report) {
    for (const auto& change : changes) {
      callbacks_.notify(change);
    }
  }
}

bool JackClient::destinationUnreachable() const {
  std::lock_guard lock(mutex_);
  return !unreachable_.empty();
}

template <typename Result, typename Use> Result JackClient::withClient(Result closed, Use use) {
  std::lock_guard lock(clientMutex_);
  return closed_ ? closed : use(client_);
}

// Runs on the notifier thread once the server has gone; no callback of JACK's runs any more.
void JackClient::closeAfterServerGone() {
  std::lock_guard lock(clientMutex_);
  if (!closed_) {
    closed_ = true;
    active_.store(false, std::memory_order_release);
    jack_client_close(client_);
  }
}

std::vector<EndpointRef> JackClient::endpoints(bool sources) const {
  std::vector<EndpointRef> found;
  std::lock_guard lock(mutex_);
  for (const auto& [name, port] : known_) {
    if (port.source == sources) {
      found.push_back(port.ref);
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::optional<std::string> JackClient::portName(EndpointRef endpoint) const {
  std::lock_guard lock(mutex_);
  const auto name = names_.find(endpoint);
  if (name == names_.end()) {
    return std::nullopt;
  }
  return name->second;
}

std::optional<EndpointProperties> JackClient::properties(EndpointRef endpoint) const {
  const auto name = portName(endpoint);
  if (!name) {
    return std::nullopt;
  }
  return EndpointProperties{clientPart(*name), false};
}

Status JackClient::registerPort(std::atomic<jack_port_t*>& port, const std::string& name,
                                unsigned long flags) {
  if (port.load() != nullptr) {
    return status::ok;
  }
  jack_port_t* registered = withClient<jack_port_t*>(nullptr, [&](jack_client_t* client) {
    return jack_port_register(client, name.c_str(), JACK_DEFAULT_MIDI_TYPE, flags, 0);
  });
  if (registered == nullptr) {
    return status::portRegistrationFailed;
  }
  port.store(registered, std::memory_order_release);
  return status::ok;
}

Status JackClient::createOutputPort(const std::string& name) {
  const Status result = registerPort(output_, name, JackPortIsOutput);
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
  return registerPort(input_, name, JackPortIsInput);
}

Status JackClient::connectSource(EndpointRef source) {
  jack_port_t* input = input_.load(std::memory_order_acquire);
  if (input == nullptr) {
    return status::invalidPort;
  }
  const auto name = portName(source);
  if (!name) {
    return status::unknownEndpoint;
  }
  const int result = withClient(-1, [&](jack_client_t* client) {
    return jack_connect(client, name->c_str(), jack_port_name(input));
  });
  return result == 0 || result == EEXIST ? status::ok : status::connectionFailed;
}

Status JackClient::disconnectSource(EndpointRef source) {
  jack_port_t* input = input_.load(std::memory_order_acquire);
  if (input == nullptr) {
    return status::invalidPort;
  }
  const auto name = portName(source);
  if (!name) {
    // The port has gone, and its connections with it.
    return status::ok;
  }
  const int result = withClient(-1, [&](jack_client_t* client) {
    return jack_disconnect(client, name->c_str(), jack_port_name(input));
  });
  return result == 0 ? status::ok : status::disconnectionFailed;
}

std::vector<DeliveryFailure> JackClient::send(const PacketList& packets) {
  if (serverGone_.load(std::memory_order_acquire)) {
    return {};
  }
  if (output_.load(std::memory_order_acquire) == nullptr) {
    return {{0, status::invalidPort}};
  }
  if (packets.packed().size() > maxRecord) {
    return {{0, status::messageTooLong}};
  }
  {
    std::lock_guard lock(senderMutex_);
    if (!outbound_.push(packets.packed())) {
      return {{0, status::queueFull}};
    }
    listsQueued_.fetch_add(1, std::memory_order_release);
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
    if (stopped_) {
      return;
    }
    stopped_ = true;
  }
  awaitOutboundDelivered();
  withClient(0, [](jack_client_t* client) { return jack_deactivate(client); });
  active_.store(false, std::memory_order_release);
  // Pairs with the release of the last cycle, so TSan sees the real-time side end here.
  cycles_.load(std::memory_order_acquire);
  stopping_.store(true, std::memory_order_release);
  notifierWake_.release();
  receiverWake_.release();
  if (notifier_.joinable()) {
    notifier_.join();
  }
  if (receiver_.joinable()) {
    receiver_.join();
  }
}

Status JackClient::unregisterPort(std::atomic<jack_port_t*>& port) {
  stopCallbacks();
  jack_port_t* registered = port.exchange(nullptr);
  if (registered == nullptr) {
    return status::invalidPort;
  }
  if (serverGone_.load(std::memory_order_acquire)) {
    return status::ok; // its server took it along
  }
  const int result = withClient(-1, [&](jack_client_t* client) {
    return jack_port_unregister(client, registered);
  });
  return result == 0 ? status::ok : status::invalidPort;
}

// What was sent before teardown still reaches the destinations: wait (bounded, for a server
// that has stopped calling us) until the real-time thread has taken every list, then for the
// end of one more cycle, so that the cycle which wrote the last of them has finished.
void JackClient::awaitOutboundDelivered() {
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + 250ms;
  auto running = [&] {
    return active_.load(std::memory_order_acquire) && !serverGone_.load(std::memory_order_acquire) &&
           std::chrono::steady_clock::now() < deadline;
  };
  while (running() && listsTaken_.load(std::memory_order_acquire) != listsQueued_.load(std::memory_order_acquire)) {
    std::this_thread::sleep_for(1ms);
  }
  const std::uint64_t cycle = cycles_.load(std::memory_order_acquire);
  while (running() && cycles_.load(std::memory_order_acquire) < cycle + 2) {
    std::this_thread::sleep_for(1ms);
  }
}

Status JackClient::disposeOutputPort() { return unregisterPort(output_); }

Status JackClient::disposeInputPort() { return unregisterPort(input_); }

// JACK wants the client closed even after its server has gone.
Status JackClient::dispose() {
  stopCallbacks();
  {
    std::lock_guard lock(mutex_);
    if (disposed_) {
      return status::invalidClient;
    }
    disposed_ = true;
  }
  std::lock_guard lock(clientMutex_);
  if (closed_) {
    return status::ok;
  }
  closed_ = true;
  const int result = jack_client_close(client_);
  return result == 0 || serverGone_.load(std::memory_order_acquire) ? status::ok
                                                                    : status::closeFailed;
}

class JackService final : public Service {
public:
  Opened createClient(const std::string& name, ClientCallbacks callbacks) override {
    jack_set_error_function(quiet);
    jack_set_info_function(quiet);
    jack_client_t* client = nullptr;
    jack_status_t openStatus{};
    // Never start a server, and take a numbered name when another client has ours. A server
    // that answered but failed to take the client (a busy machine) is asked again.
    for (int attempt = 0; attempt < openAttempts && client == nullptr; ++attempt) {
      client = jack_client_open(name.c_str(), JackNoStartServer, &openStatus);
      if ((openStatus & JackServerFailed) != 0) {
        break;
      }
    }
    if (client == nullptr) {
      return {nullptr, (openStatus & JackServerFailed) != 0 ? status::serverUnavailable
                                                            : status::clientRefused};
    }
    auto opened = std::make_unique<JackClient>(client, std::move(callbacks));
    const Status activated = opened->activate();
    if (activated != status::ok) {
      return {nullptr, activated};
    }
    return {std::move(opened), status::ok};
  }
};

} // namespace

std::shared_ptr<Service> jackService() {
  static const auto service = std::make_shared<JackService>();
  return service;
}

} // namespace platform::midi
