/*
 * Joins a network MIDI session on a thread of its own and passes messages between it and the
 * monitor's thread. State is the service's endpoint factory: it opens a QueueEndpoint, whose
 * deliver appends what arrives to one queue and whose collect empties the other. NetworkTablet
 * starts the thread and uses the same queues under the same lock, and NetworkLink puts all this
 * behind the MidiLink interface. Joining happens in the background, so awaitService tells when the
 * session has answered.
 */
#include "tablet/NetworkTablet.h"

#include "netmidi/Service.h"

#include <stdexcept>
#include <mutex>
#include <thread>
#include <utility>

namespace tablet {
namespace {

using namespace std::chrono_literals;

// How long the monitor waits for the session to answer at the start.
constexpr auto joinLimit = 10s;
// Let a command reach JACK at the service before the goodbye closes its client.
constexpr auto deliveryMargin = 200ms;

// The tablet's end of the session: MIDI in and out through two queues that
// the network thread and the monitor's thread share under one lock.
class QueueEndpoint : public netmidi::Endpoint {
public:
  QueueEndpoint(NetworkTablet::State& state, std::function<void()> wake);
  ~QueueEndpoint() override;
  void deliver(const std::vector<netmidi::Bytes>& commands) override;
  void collect(std::vector<netmidi::Bytes>& out) override;
  std::string description() const override { return "(the monitor's decoder)"; }

private:
  // Not owned: the state must outlive the endpoint, whose destructor still takes its lock.
  NetworkTablet::State& state_;
};

} // namespace

struct NetworkTablet::State : netmidi::EndpointFactory {
  // Guards received, toSend and wake; joined is atomic, so it can be read without the lock.
  std::mutex mutex;
  std::vector<netmidi::Bytes> received;
  std::vector<netmidi::Bytes> toSend;
  std::function<void()> wake; // set while joined
  std::atomic<bool> joined{false};
  std::optional<netmidi::Service> service;
  std::thread thread;

  std::unique_ptr<netmidi::Endpoint> open(const std::string&, std::function<void()> wakeUp) override {
    return std::make_unique<QueueEndpoint>(*this, std::move(wakeUp));
  }
};

namespace {

QueueEndpoint::QueueEndpoint(NetworkTablet::State& state, std::function<void()> wake) : state_(state) {
  std::lock_guard lock(state_.mutex);
  state_.wake = std::move(wake);
  state_.joined = true;
  // Notes queued before the session answered wait in toSend, and without this call nothing would
  // announce them. The callback runs with the lock held, so it must not call collect directly: the
  // mutex is not recursive.
  if (!state_.toSend.empty()) {
    state_.wake();
  }
}

QueueEndpoint::~QueueEndpoint() {
  std::lock_guard lock(state_.mutex);
  state_.wake = nullptr;
  state_.joined = false;
}

void QueueEndpoint::deliver(const std::vector<netmidi::Bytes>& commands) {
  std::lock_guard lock(state_.mutex);
  state_.received.insert(state_.received.end(), commands.begin(), commands.end());
}

void QueueEndpoint::collect(std::vector<netmidi::Bytes>& out) {
  std::lock_guard lock(state_.mutex);
  out.insert(out.end(), state_.toSend.begin(), state_.toSend.end());
  state_.toSend.clear();
}

} // namespace

NetworkTablet::NetworkTablet(const std::string& name, const netmidi::Address& service, netmidi::Log& log)
    : state_(std::make_unique<State>()) {
  netmidi::ServiceConfig config;
  config.name = name;
  config.port = 0;
  config.maxParticipants = 1;
  config.allow = {netmidi::Network{service.ip, 32}}; // only the session we invite
  config.connect = {service};
  state_->service.emplace(config, *state_, log);
  // Started last, as run() needs the service already in place.
  state_->thread = std::thread([this] { state_->service->run(); });
}

NetworkTablet::~NetworkTablet() {
  state_->service->stop();
  // run() uses the service on this thread, so the service may go only after the join.
  state_->thread.join();
  state_->service.reset();
}

bool NetworkTablet::joined() const { return state_->joined.load(); }

std::vector<std::vector<std::uint8_t>> NetworkTablet::takeReceived() {
  std::lock_guard lock(state_->mutex);
  // Leaves an empty queue behind, so a message is handed out once, and the lock is held only for
  // the swap.
  return std::exchange(state_->received, {});
}

void NetworkTablet::sendNote(std::uint8_t note) {
  std::lock_guard lock(state_->mutex);
  state_->toSend.push_back({0x90, note, 0x7F});
  // Empty while not joined: the note then stays queued until an endpoint opens.
  if (state_->wake) {
    state_->wake();
  }
}

namespace {

netmidi::Address resolved(const std::string& service) {
  const std::optional<netmidi::Address> address = netmidi::resolve(service, netmidi::defaultControlPort);
  if (!address) {
    throw std::runtime_error("cannot resolve \"" + service + "\" to an IPv4 address");
  }
  return *address;
}

} // namespace

// Members are built in the order they are declared, so log_ exists before tablet_ takes a
// reference to it. A failed resolve throws before the network thread starts.
NetworkLink::NetworkLink(const std::string& name, const std::string& service)
    : name_(name), address_(service), tablet_(name, resolved(service), log_) {}

std::string NetworkLink::listeningAs() const { return "\"" + name_ + "\" in " + service(); }

std::optional<std::string> NetworkLink::awaitService() {
  const auto until = std::chrono::steady_clock::now() + joinLimit;
  while (!tablet_.joined()) {
    if (std::chrono::steady_clock::now() >= until) {
      return "no network MIDI session answered at " + address_ + " within " +
             std::to_string(std::chrono::seconds(joinLimit).count()) + " s";
    }
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

std::size_t NetworkLink::reachModule() { return tablet_.joined() ? 1 : 0; }

std::vector<MidiMessage> NetworkLink::receive() {
  // As on the JACK graph, only three-byte messages can be the module's.
  std::vector<MidiMessage> messages;
  for (const auto& bytes : tablet_.takeReceived()) {
    if (bytes.size() == 3) {
      messages.push_back({bytes[0], bytes[1], bytes[2]});
    }
  }
  return messages;
}

// The tablet sends only its commands: Note On messages.
void NetworkLink::send(const MidiMessage& message) {
  // The message's velocity is not passed on: sendNote puts in 127 itself.
  if (message[0] == 0x90) {
    tablet_.sendNote(message[1]);
  }
}

void NetworkLink::drain() { std::this_thread::sleep_for(deliveryMargin); }

} // namespace tablet
