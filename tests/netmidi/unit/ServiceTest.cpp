#include "netmidi/Service.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <mutex>
#include <thread>

namespace skrivotest {
namespace {

using namespace netmidi;
using namespace std::chrono_literals;

class QuietLog : public Log {
protected:
  void emit(std::string_view) override {}
};

// Endpoints that keep what arrives and send what the test queues.
class QueueFactory : public EndpointFactory {
public:
  struct Queue : Endpoint {
    QueueFactory& owner;
    explicit Queue(QueueFactory& o) : owner(o) {}
    void deliver(const std::vector<Bytes>& commands) override {
      std::lock_guard lock(owner.mutex);
      owner.received.insert(owner.received.end(), commands.begin(), commands.end());
    }
    void collect(std::vector<Bytes>& out) override {
      std::lock_guard lock(owner.mutex);
      out.insert(out.end(), owner.toSend.begin(), owner.toSend.end());
      owner.toSend.clear();
    }
    std::string description() const override { return {}; }
  };

  std::unique_ptr<Endpoint> open(const std::string&, std::function<void()> wakeUp) override {
    std::lock_guard lock(mutex);
    wake = std::move(wakeUp);
    return std::make_unique<Queue>(*this);
  }
  void send(Bytes command) {
    std::lock_guard lock(mutex);
    toSend.push_back(std::move(command));
    if (wake) {
      wake();
    }
  }
  std::vector<Bytes> takeReceived() {
    std::lock_guard lock(mutex);
    return std::exchange(received, {});
  }

  std::mutex mutex;
  std::function<void()> wake;
  std::vector<Bytes> received;
  std::vector<Bytes> toSend;
};

// A service on loopback, its network thread run by the test.
struct Running {
  QuietLog log;
  QueueFactory endpoints;
  Service service;
  std::thread thread;
  explicit Running(ServiceConfig config) : service(std::move(config), endpoints, log), thread([this] { service.run(); }) {}
  ~Running() {
    service.stop();
    thread.join();
  }
};

ServiceConfig onLoopback(std::string name, std::vector<Address> connect = {}) {
  ServiceConfig config;
  config.name = std::move(name);
  config.port = 0;
  config.bindAddress = INADDR_LOOPBACK;
  config.connect = std::move(connect);
  return config;
}

template <typename Condition>
bool waitFor(Condition condition) {
  for (auto waited = 0ms; waited < 5s; waited += 5ms) {
    if (condition()) {
      return true;
    }
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

TEST(Service, PortZeroBindsAnEvenControlPortAndTheDataPortAboveIt) {
  for (int i = 0; i < 8; ++i) {
    QuietLog log;
    QueueFactory endpoints;
    const Service service(onLoopback("Studio"), endpoints, log);
    EXPECT_EQ(service.controlPort() % 2, 0);
    EXPECT_EQ(service.dataPort(), service.controlPort() + 1);
  }
}

TEST(Service, TwoServicesJoinOverLoopbackAndCarryMidiBothWays) {
  Running studio(onLoopback("Studio"));
  Running tablet(onLoopback("Skrivo", {Address{INADDR_LOOPBACK, studio.service.controlPort()}}));
  ASSERT_TRUE(waitFor([&] { return studio.service.joinedCount() == 1 && tablet.service.joinedCount() == 1; }));

  tablet.endpoints.send({0x90, 0x5e, 0x7f});
  studio.endpoints.send({0xb0, 0x41, 0x35});
  std::vector<Bytes> atStudio;
  std::vector<Bytes> atTablet;
  ASSERT_TRUE(waitFor([&] {
    for (Bytes& b : studio.endpoints.takeReceived()) {
      atStudio.push_back(std::move(b));
    }
    for (Bytes& b : tablet.endpoints.takeReceived()) {
      atTablet.push_back(std::move(b));
    }
    return !atStudio.empty() && !atTablet.empty();
  }));
  EXPECT_EQ(atStudio, (std::vector<Bytes>{{0x90, 0x5e, 0x7f}}));
  EXPECT_EQ(atTablet, (std::vector<Bytes>{{0xb0, 0x41, 0x35}}));
}

TEST(Service, AStoppedServiceSaysGoodbye) {
  Running studio(onLoopback("Studio"));
  {
    Running tablet(onLoopback("Skrivo", {Address{INADDR_LOOPBACK, studio.service.controlPort()}}));
    ASSERT_TRUE(waitFor([&] { return studio.service.joinedCount() == 1; }));
  }
  EXPECT_TRUE(waitFor([&] { return studio.service.joinedCount() == 0; }));
}

TEST(Service, PortsInUseAreAClearError) {
  QuietLog log;
  QueueFactory endpoints;
  const Service first(onLoopback("Studio"), endpoints, log);
  ServiceConfig second = onLoopback("Again");
  second.port = first.controlPort();
  EXPECT_THROW(Service(second, endpoints, log), std::runtime_error);
}

} // namespace
} // namespace skrivotest
