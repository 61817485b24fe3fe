// The MIDI service over JACK. Threads:
// - Senders hand their packet lists to the outbound queue and return: nothing is woken, since
//   JACK's real-time thread looks at the queue every cycle anyway.
// - JACK's real-time thread runs `process`: it moves queued packets to the output port and
//   the input port's events into the inbound ring; it never allocates, locks, logs or blocks.
// - JACK's notification thread runs the registration and shutdown callbacks: they only wake
//   our notifier thread (JACK refuses connections made from inside its callbacks).
// - Our notifier thread lists the ports again on each wake, diffs them against what it knew,
//   keeps the output port connected to every destination and reports the changes.
// - Our receive thread hands each cycle's packets on; handling there may block.
#include "platform/Midi.h"
#include "platform/MidiListQueue.h"
#include "platform/RealtimeCycles.h"
#include "platform/RealtimeRecordRing.h"
#include "platform/Threads.h"
#include "platform/jack/Metadata.h"
#include "platform/jack/Opening.h"
#include "platform/jack/Ports.h"

#include <dlfcn.h>
#include <jack/jack.h>
#include <jack/midiport.h>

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

using jack::networkSessionKey;
using jack::jackProperty;
using jack::setJackPortPrettyName;
using jack::jackPortPrettyName;
using jack::jackClientPrettyName;
using jack::OpenedJackClient;
using jack::openJackClient;
using jack::ListedPort;
using jack::otherMidiPorts;
using jack::clientPart;
using jack::connectJackPorts;
using realtime::CycleCounter;
using realtime::RecordRing;

// About two seconds of frames at 29.97 fps, each sent twice.
constexpr std::size_t outboundLists = 128;
constexpr std::size_t inboundCapacity = 1 << 18;
// The largest packed list that one cycle may carry inbound.
constexpr std::size_t maxRecord = 1 << 14;
// What JACK stores per event besides bytes beyond its inline four (time, size, offset).
constexpr std::size_t jackEventHeader = 12;
constexpr std::size_t jackInlineBytes = 4;
// How long after a notification, and how often, the ports are listed again.
constexpr auto settleTime = std::chrono::seconds(2);
constexpr auto settlePoll = std::chrono::milliseconds(50);
struct KnownPort {
  std::string name;
  EndpointRef ref = 0;
  bool source = false;
};

// A client abandoned to a server that stopped answering keeps its callbacks registered in
// libjack, so the code they point at stays loaded for the rest of the process.
void keepThisModuleLoaded() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&keepThisModuleLoaded), &info) != 0 && info.dli_fname != nullptr) {
    dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
  }
}

// What JACK's own threads touch. Its own allocation, so that a client abandoned to a server
// that hangs can leave it behind for callbacks that may still come.
struct CallbackState {
  jack_client_t* client = nullptr;
  std::atomic<bool> abandoned{false};
  std::atomic<bool> active{false};
  std::atomic<jack_port_t*> output{nullptr};
  std::atomic<jack_port_t*> input{nullptr};
  PacketListQueue outbound{outboundLists};
  RecordRing inbound{inboundCapacity};
  CycleCounter cycles;
  std::atomic<bool> holding{false}; // a popped list waits for room in the next cycle
  std::atomic<bool> serverGone{false};
  std::counting_semaphore<> notifierWake{0};
  std::counting_semaphore<> receiverWake{0};
  // Real-time thread only.
  std::uint8_t outScratch[PacketListQueue::slotBytes];
  std::size_t pendingOut = 0;
  std::vector<std::uint8_t> inScratch = std::vector<std::uint8_t>(maxRecord);
};

// What abandoned clients' callbacks may still touch, kept for the rest of the process.
void leaveBehind(std::unique_ptr<CallbackState> state);

class JackClient final : public Client {
public:
  JackClient(jack_client_t* client, ClientCallbacks callbacks);
  ~JackClient() override;

  Status createOutputPort(const std::string& name) override;
  Status createInputPort(const std::string& name) override;
  Status setPrettyName(OwnPort port, const std::string& prettyName) override;
  std::vector<EndpointRef> sources() const override { return endpoints(true); }
  std::vector<EndpointRef> destinations() const override { return endpoints(false); }
  std::optional<EndpointProperties> properties(EndpointRef endpoint) const override;
  Status connectSource(EndpointRef source) override;
  Status disconnectSource(EndpointRef source) override;
  std::vector<DeliveryFailure> send(PacketListView packets) override;
  std::uint64_t droppedLists() const override { return state_->outbound.dropped(); }
  void stopCallbacks() override;
  Status disposeOutputPort() override;
  Status disposeInputPort() override;
  Status dispose() override;

  Status activate();

private:
  // Real time.
  static int process(jack_nframes_t frames, void* state);
  static void writeOutbound(CallbackState& state, jack_nframes_t frames);
  static bool fits(const CallbackState& state, void* buffer);
  static void readInbound(CallbackState& state, jack_nframes_t frames);

  // JACK's notification thread.
  static void portRegistered(jack_port_id_t, int, void* state);
  static void portRenamed(jack_port_id_t, const char*, const char*, void* state);
  static void serverShutdown(jack_status_t, const char*, void* state);

  // Our threads.
  void runNotifier();
  void runReceiver();
  void rescan(bool report);
  std::vector<ListedPort> listPorts();
  void connectOutputTo(const std::string& destination);
  void retrySource(EndpointRef source);
  bool destinationUnreachable() const;
  bool connectionPending() const;
  void markReachable(EndpointRef ref, bool reachable);

  template <typename Result, typename Use> Result withClient(Result closed, Use use) const;
  void closeAfterServerGone();
  bool awaitOutboundDelivered();
  void abandon();
  std::vector<EndpointRef> endpoints(bool sources) const;
  std::optional<std::string> portName(EndpointRef endpoint) const;
  std::atomic<jack_port_t*>& ownPort(OwnPort port) { return port == OwnPort::output ? state_->output : state_->input; }
  Status registerPort(std::atomic<jack_port_t*>& port, const std::string& name, unsigned long flags);
  Status unregisterPort(std::atomic<jack_port_t*>& port);

  // The real-time thread uses the client freely: it runs only while the client is open. Our
  // threads reach it through withClient, since a server that has gone makes the notifier
  // close it early (a dead client left open spoils the next one this process opens).
  jack_client_t* client_;
  mutable std::mutex clientMutex_; // taken before mutex_, never after
  bool closed_ = false;
  ClientCallbacks callbacks_;
  std::unique_ptr<CallbackState> state_ = std::make_unique<CallbackState>();
  std::atomic<bool> stopping_{false};
  bool abandoned_ = false; // set and read by the disposing thread only

  mutable std::mutex mutex_; // guards what follows
  std::vector<KnownPort> known_; // in the order the server listed them, then of appearance
  std::map<EndpointRef, Status> unreachable_; // destinations the output could not connect to
  std::atomic<std::size_t> unreachableCount_{0}; // its size, for sends that take no lock
  std::set<EndpointRef> pendingSources_; // sources whose connection to the input JACK refused
  EndpointRef nextRef_ = 1;
  bool stopped_ = false;
  bool disposed_ = false;

  std::thread notifier_;
  std::thread receiver_;
};

JackClient::JackClient(jack_client_t* client, ClientCallbacks callbacks)
    : client_(client), callbacks_(std::move(callbacks)) {
  state_->client = client;
}

JackClient::~JackClient() {
  dispose();
}

// Callbacks must all be set before activation.
Status JackClient::activate() {
  CallbackState* state = state_.get();
  jack_set_process_callback(client_, process, state);
  jack_set_port_registration_callback(client_, portRegistered, state);
  jack_set_port_rename_callback(client_, portRenamed, state);
  jack_on_info_shutdown(client_, serverShutdown, state);
  // PipeWire's JACK calls only the plain shutdown callback when its server goes.
  jack_on_shutdown(client_, [](void* self) { serverShutdown(JackServerError, "", self); }, state);
  state->active.store(true, std::memory_order_release);
  if (jack_activate(client_) != 0) {
    state->active.store(false, std::memory_order_release);
    return status::serverUnavailable;
  }
  rescan(false);
  notifier_ = std::thread([this] {
    platform::threads::setCurrentThreadName("skrivo-midi-ntf");
    runNotifier();
  });
  receiver_ = std::thread([this] {
    platform::threads::setCurrentThreadName("skrivo-midi-rcv");
    runReceiver();
  });
  return status::ok;
}

int JackClient::process(jack_nframes_t frames, void* opaque) {
  auto& state = *static_cast<CallbackState*>(opaque);
  if (state.abandoned.load(std::memory_order_acquire)) {
    return 0;
  }
  if (state.active.load(std::memory_order_acquire)) {
    writeOutbound(state, frames);
    readInbound(state, frames);
  }
  // Lets teardown see everything this cycle did, and that the server still calls us.
  state.cycles.cycleEnded();
  return 0;
}

// Whether the popped list in outScratch fits the output buffer now, whole.
bool JackClient::fits(const CallbackState& state, void* buffer) {
  std::size_t needed = 0;
  for (const Packet packet : PacketListView({state.outScratch, state.pendingOut})) {
    needed += jackEventHeader + (packet.bytes.size() > jackInlineBytes ? packet.bytes.size() : 0);
  }
  return needed <= jack_midi_max_event_size(buffer) + jackEventHeader;
}

void JackClient::writeOutbound(CallbackState& state, jack_nframes_t frames) {
  jack_port_t* port = state.output.load(std::memory_order_acquire);
  if (port == nullptr) {
    return;
  }
  void* buffer = jack_port_get_buffer(port, frames);
  jack_midi_clear_buffer(buffer);
  for (bool empty = true;; empty = false) {
    if (state.pendingOut == 0) {
      state.pendingOut = state.outbound.pop(state.outScratch);
      if (state.pendingOut == 0) {
        state.holding.store(false, std::memory_order_release);
        return;
      }
    }
    if (!fits(state, buffer)) {
      // One that would not fit even an empty buffer never holds up the rest.
      if (empty) {
        state.pendingOut = 0;
      }
      state.holding.store(!empty, std::memory_order_release);
      return; // the rest leaves next cycle, still in order
    }
    for (const Packet packet : PacketListView({state.outScratch, state.pendingOut})) {
      jack_midi_event_write(buffer, 0, packet.bytes.data(), packet.bytes.size());
    }
    state.pendingOut = 0;
  }
}

void JackClient::readInbound(CallbackState& state, jack_nframes_t frames) {
  jack_port_t* port = state.input.load(std::memory_order_acquire);
  if (port == nullptr) {
    return;
  }
  void* buffer = jack_port_get_buffer(port, frames);
  const jack_nframes_t count = jack_midi_get_event_count(buffer);
  if (count == 0) {
    return;
  }
  PacketListWriter list(state.inScratch);
  const jack_nframes_t cycleStart = jack_last_frame_time(state.client);
  for (jack_nframes_t i = 0; i < count; ++i) {
    jack_midi_event_t event;
    if (jack_midi_event_get(&event, buffer, i) == 0) {
      list.add(cycleStart + event.time, {event.buffer, event.size});
    }
  }
  // A full ring drops this cycle's packets; the receiver is far behind.
  if (state.inbound.push(list.packed())) {
    state.receiverWake.release();
  }
}

void JackClient::portRegistered(jack_port_id_t, int, void* opaque) {
  auto& state = *static_cast<CallbackState*>(opaque);
  if (!state.abandoned.load(std::memory_order_acquire)) {
    state.notifierWake.release();
  }
}

void JackClient::portRenamed(jack_port_id_t, const char*, const char*, void* opaque) {
  portRegistered(0, 0, opaque);
}

void JackClient::serverShutdown(jack_status_t, const char*, void* opaque) {
  auto& state = *static_cast<CallbackState*>(opaque);
  if (!state.abandoned.load(std::memory_order_acquire)) {
    state.serverGone.store(true, std::memory_order_release);
    state.notifierWake.release();
  }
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
    const bool woken = settling ? state_->notifierWake.try_acquire_for(settlePoll)
                                : (state_->notifierWake.acquire(), true);
    if (stopping_.load(std::memory_order_acquire)) {
      return;
    }
    if (state_->serverGone.load(std::memory_order_acquire)) {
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
    state_->receiverWake.acquire();
    if (stopping_.load(std::memory_order_acquire)) {
      return;
    }
    while (const std::size_t size = state_->inbound.pop(packed)) {
      callbacks_.received(PacketListView({packed.data(), size}));
    }
  }
}

// In the order the server lists them; our own ports never count as sources or destinations.
std::vector<ListedPort> JackClient::listPorts() {
  return withClient(std::vector<ListedPort>{}, [](jack_client_t* client) { return otherMidiPorts(client); });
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
  jack_port_t* output = state_->output.load(std::memory_order_acquire);
  if (output == nullptr) {
    return;
  }
  const bool connected = withClient(false, [&](jack_client_t* client) {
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

template <typename Result, typename Use> Result JackClient::withClient(Result closed, Use use) const {
  std::lock_guard lock(clientMutex_);
  return closed_ ? closed : use(client_);
}

// Runs on the notifier thread once the server has gone; no callback of JACK's runs any more.
void JackClient::closeAfterServerGone() {
  std::lock_guard lock(clientMutex_);
  if (!closed_) {
    closed_ = true;
    state_->active.store(false, std::memory_order_release);
    jack_client_close(client_);
  }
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
  withClient(0, [&](jack_client_t* client) {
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
  const Status result = registerPort(state_->output, name, JackPortIsOutput);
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
  return registerPort(state_->input, name, JackPortIsInput);
}

Status JackClient::setPrettyName(OwnPort which, const std::string& prettyName) {
  jack_port_t* port = ownPort(which).load(std::memory_order_acquire);
  if (port == nullptr) {
    return status::invalidPort;
  }
  const bool set = withClient(false, [&](jack_client_t* client) {
    return setJackPortPrettyName(client, port, prettyName);
  });
  return set ? status::ok : status::invalidPort;
}

Status JackClient::connectSource(EndpointRef source) {
  jack_port_t* input = state_->input.load(std::memory_order_acquire);
  if (input == nullptr) {
    return status::invalidPort;
  }
  const auto name = portName(source);
  if (!name) {
    return status::unknownEndpoint;
  }
  const bool connected = withClient(false, [&](jack_client_t* client) {
    return connectJackPorts(client, *name, jack_port_name(input));
  });
  if (!connected) {
    // A client's ports are listed before it is active, and JACK refuses to connect them
    // until it is: a source that sends as soon as it is connected must not be left out, so
    // the notifier asks again until JACK takes the connection or the port goes.
    std::lock_guard lock(mutex_);
    pendingSources_.insert(source);
    state_->notifierWake.release();
  }
  return status::ok;
}

// Under the client's lock throughout, so that a disconnectSource in between either comes
// first (and nothing is connected) or undoes this.
void JackClient::retrySource(EndpointRef source) {
  jack_port_t* input = state_->input.load(std::memory_order_acquire);
  const auto name = portName(source);
  if (input == nullptr || !name) {
    return;
  }
  withClient(false, [&](jack_client_t* client) {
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
  jack_port_t* input = state_->input.load(std::memory_order_acquire);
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

// The post path of every frame: a few atomics and one copy into the queue.
[[gnu::hot]] std::vector<DeliveryFailure> JackClient::send(PacketListView packets) {
  if (state_->serverGone.load(std::memory_order_acquire)) {
    return {};
  }
  if (state_->output.load(std::memory_order_acquire) == nullptr) {
    return {{0, status::invalidPort}};
  }
  if (!state_->outbound.push(packets.packed())) {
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
    if (stopped_) {
      return;
    }
    stopped_ = true;
  }
  if (awaitOutboundDelivered()) {
    withClient(0, [](jack_client_t* client) { return jack_deactivate(client); });
  } else {
    abandon();
  }
  state_->active.store(false, std::memory_order_release);
  // Pairs with the release of the last cycle, so TSan sees the real-time side end here.
  state_->cycles.ended();
  stopping_.store(true, std::memory_order_release);
  state_->notifierWake.release();
  state_->receiverWake.release();
  if (notifier_.joinable()) {
    notifier_.join();
  }
  if (receiver_.joinable()) {
    receiver_.join();
  }
}

// The server stopped calling us while it still holds our client (a stopped, not a dead,
// server): every further call of ours would wait for it. The client and what its callbacks
// touch are left behind, so callbacks that come when it resumes find them and do nothing.
void JackClient::abandon() {
  abandoned_ = true;
  keepThisModuleLoaded();
  state_->abandoned.store(true, std::memory_order_release);
  std::lock_guard lock(clientMutex_);
  closed_ = true;
}

Status JackClient::unregisterPort(std::atomic<jack_port_t*>& port) {
  stopCallbacks();
  jack_port_t* registered = port.exchange(nullptr);
  if (registered == nullptr) {
    return status::invalidPort;
  }
  if (state_->serverGone.load(std::memory_order_acquire) || abandoned_) {
    return status::ok; // its server took it along, or keeps it with the abandoned client
  }
  const int result = withClient(-1, [&](jack_client_t* client) {
    return jack_port_unregister(client, registered);
  });
  return result == 0 ? status::ok : status::invalidPort;
}

// What was sent before teardown still reaches the destinations: wait until the real-time
// thread has taken every list, then for the end of one more cycle, so that the cycle which
// wrote the last of them has finished. False when the server has stopped calling us.
bool JackClient::awaitOutboundDelivered() {
  CallbackState& state = *state_;
  const auto waited = state.cycles.awaitIdle(
      [&] { return !state.outbound.empty() || state.holding.load(std::memory_order_acquire); },
      [&] { return state.active.load(std::memory_order_acquire) && !state.serverGone.load(std::memory_order_acquire); });
  return waited != CycleCounter::Waited::serverSilent;
}

Status JackClient::disposeOutputPort() { return unregisterPort(state_->output); }

Status JackClient::disposeInputPort() { return unregisterPort(state_->input); }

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
  if (abandoned_) {
    leaveBehind(std::move(state_));
    return status::serverHung;
  }
  std::lock_guard lock(clientMutex_);
  if (closed_) {
    return status::ok;
  }
  closed_ = true;
  const int result = jack_client_close(client_);
  return result == 0 || state_->serverGone.load(std::memory_order_acquire) ? status::ok
                                                                          : status::closeFailed;
}

void leaveBehind(std::unique_ptr<CallbackState> state) {
  static std::mutex mutex;
  static auto* kept = new std::vector<CallbackState*>(); // never freed: callbacks may come at exit
  std::lock_guard lock(mutex);
  kept->push_back(state.release());
}

class JackService final : public Service {
public:
  Opened createClient(const std::string& name, ClientCallbacks callbacks) override {
    const OpenedJackClient client = openJackClient(name);
    if (client.client == nullptr) {
      return {nullptr, client.status};
    }
    auto opened = std::make_unique<JackClient>(client.client, std::move(callbacks));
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
