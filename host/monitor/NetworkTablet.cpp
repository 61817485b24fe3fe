#include "host/monitor/NetworkTablet.h"

#include "netmidi/Service.h"

#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>

namespace host::monitor {
namespace {

using namespace std::chrono_literals;

// How long --send waits for the session to answer.
constexpr auto joinLimit = 10s;
// The module connects a new source itself; give it a moment to see ours.
constexpr auto moduleNotices = 300ms;
// Let the command reach JACK at the service before the goodbye closes its client.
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
  NetworkTablet::State& state_;
};

} // namespace

struct NetworkTablet::State : netmidi::EndpointFactory {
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
  state_->thread = std::thread([this] { state_->service->run(); });
}

NetworkTablet::~NetworkTablet() {
  state_->service->stop();
  state_->thread.join();
  state_->service.reset();
}

bool NetworkTablet::joined() const { return state_->joined.load(); }

std::vector<std::vector<std::uint8_t>> NetworkTablet::takeReceived() {
  std::lock_guard lock(state_->mutex);
  return std::exchange(state_->received, {});
}

void NetworkTablet::sendNote(std::uint8_t note) {
  std::lock_guard lock(state_->mutex);
  state_->toSend.push_back({0x90, note, 0x7F});
  if (state_->wake) {
    state_->wake();
  }
}

namespace {

bool waitForJoin(const NetworkTablet& tablet, const std::atomic<bool>& stop, std::chrono::steady_clock::duration limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!tablet.joined() && !stop && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  return tablet.joined();
}

int sendOne(NetworkTablet& tablet, const NetworkOptions& options, const std::atomic<bool>& stop) {
  if (!waitForJoin(tablet, stop, joinLimit)) {
    std::fprintf(stderr, "skrivo-monitor: the session at %s did not answer\n", options.service.c_str());
    return 1;
  }
  std::this_thread::sleep_for(moduleNotices);
  tablet.sendNote(*options.sendNote);
  std::this_thread::sleep_for(deliveryMargin);
  std::printf("sent %02X %02X %02X to the session at %s\n", 0x90, *options.sendNote, 0x7F, options.service.c_str());
  return 0;
}

int listen(NetworkTablet& tablet, const NetworkOptions& options, const std::atomic<bool>& stop, const MonitorIo& io) {
  TimecodeDecoder decoder;
  bool announced = false;
  while (!stop) {
    if (tablet.joined() != announced) {
      announced = tablet.joined();
      std::fprintf(stderr, announced ? "skrivo-monitor: listening through the session at %s as \"%s\"\n"
                                     : "skrivo-monitor: the session at %s dropped \"%s\"; inviting again\n",
                   options.service.c_str(), options.name.c_str());
    }
    for (const auto& message : tablet.takeReceived()) {
      if (message.size() != 3) {
        continue;
      }
      if (auto timecode = decoder.feed(message[0], message[1], message[2])) {
        io.show(decoder, *timecode);
      }
    }
    for (const std::uint8_t note : io.commands(5ms)) {
      tablet.sendNote(note);
      std::printf("command sent: 90 %02X 7F\n", note);
    }
  }
  std::printf("decoded %llu timecodes, %llu incomplete, %llu out of order\n",
              static_cast<unsigned long long>(decoder.timecodes()),
              static_cast<unsigned long long>(decoder.incompleteRuns()),
              static_cast<unsigned long long>(decoder.outOfOrderRuns()));
  return 0;
}

} // namespace

int runOverNetwork(const NetworkOptions& options, const std::atomic<bool>& stop, const MonitorIo& io) {
  const std::optional<netmidi::Address> service = netmidi::resolve(options.service, netmidi::defaultControlPort);
  if (!service) {
    std::fprintf(stderr, "skrivo-monitor: cannot resolve '%s' (HOST[:PORT], IPv4)\n", options.service.c_str());
    return 2;
  }
  netmidi::Log log;
  try {
    NetworkTablet tablet(options.name, *service, log);
    if (options.sendNote) {
      return sendOne(tablet, options, stop);
    }
    return listen(tablet, options, stop, io);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "skrivo-monitor: %s\n", error.what());
    return 1;
  }
}

} // namespace host::monitor
