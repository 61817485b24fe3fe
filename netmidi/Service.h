#pragma once

// The session service: the two UDP sockets, the session state machine and an
// endpoint per participant, driven by one network thread (the caller of run).

#include "netmidi/Address.h"
#include "netmidi/Endpoint.h"
#include "netmidi/Log.h"
#include "netmidi/Session.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace netmidi {

constexpr std::uint16_t defaultControlPort = 5004;

struct ServiceConfig {
  std::string name;
  std::uint16_t port = defaultControlPort; // 0: any free pair
  std::size_t maxParticipants = 16;
  std::vector<Network> allow;
  std::vector<Address> connect;
  std::uint32_t bindAddress = 0; // host order; 0: every interface
  bool journal = true;
};

class Service : private SessionLink {
public:
  // Binds the control and data ports; throws std::runtime_error when it cannot.
  Service(ServiceConfig config, EndpointFactory& endpoints, Log& log);
  ~Service() override;
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  std::uint16_t controlPort() const { return controlPort_; }
  std::uint16_t dataPort() const { return static_cast<std::uint16_t>(controlPort_ + 1); }

  // Runs the network thread's loop until stop; sends BY to everyone on the way out.
  void run();
  // From any thread or a signal handler.
  void stop();
  // Thread-safe: the number of participants that joined. Public surface of the service
  // library for a program that runs a service of its own; the tests wait on it.
  std::size_t joinedCount() const { return joinedCount_.load(); }

private:
  void send(Port port, const Address& to, const Bytes& datagram) override;
  std::string attachParticipant(ParticipantId id, const std::string& name) override;
  void detachParticipant(ParticipantId id) override;
  void deliverMidi(ParticipantId id, const std::vector<Bytes>& commands) override;
  std::uint32_t randomWord() override;

  void bindPorts(std::uint16_t port, std::uint32_t address);
  void drain(int socket, Port port);
  void collectFromEndpoints();
  void dismissRefused();
  void wake();
  void takeWake();
  void runAtRealtimePriority();

  ServiceConfig config_;
  EndpointFactory& endpointFactory_;
  Log& log_;
  int control_ = -1;
  int data_ = -1;
  int wakeFd_ = -1;
  std::uint16_t controlPort_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> wakePending_{false}; // the eventfd is written once until the loop takes it
  std::atomic<std::size_t> joinedCount_{0};
  std::optional<Session> session_;
  struct ParticipantEndpoint {
    std::unique_ptr<Endpoint> endpoint;
  };
  std::map<ParticipantId, ParticipantEndpoint> endpoints_;
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(65536); // one datagram at most
};

} // namespace netmidi
