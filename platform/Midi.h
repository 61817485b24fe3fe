#pragma once

#include "platform/MidiPacketList.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The system MIDI service: a client with one output and one input port, the sources and
// destinations of the system, their changes, receiving and sending packet lists.
namespace platform::midi {

// The system's reference of a source or destination; 0 is none. A reference stays the
// same while the endpoint exists.
using EndpointRef = std::uint32_t;

// Result of a call: 0 for success, one of the codes below for a failure.
using Status = long;
namespace status {
inline constexpr Status ok = 0;
inline constexpr Status serverUnavailable = -10801;
inline constexpr Status invalidClient = -10802;
inline constexpr Status portRegistrationFailed = -10803;
inline constexpr Status invalidPort = -10804;
inline constexpr Status unknownEndpoint = -10805;
inline constexpr Status connectionFailed = -10806;
inline constexpr Status disconnectionFailed = -10807;
inline constexpr Status queueFull = -10808;
inline constexpr Status messageTooLong = -10809;
inline constexpr Status serverGone = -10810;
inline constexpr Status closeFailed = -10811;
inline constexpr Status clientRefused = -10812;
inline constexpr Status serverHung = -10813;
} // namespace status

// A description of a status code, for log lines.
std::string describeStatus(Status status);

struct EndpointProperties {
  std::string name;            // the name of the program (client) that holds the endpoint
  std::string prettyName;      // the name that program shows users, when it gives one
  bool networkSession = false; // the endpoint belongs to a MIDI network session
};

// The client's own ports.
enum class OwnPort { output, input };

struct Notification {
  enum class Change { sourceAdded, sourceRemoved, destinationAdded, destinationRemoved, serverGone };
  Change change;
  EndpointRef endpoint = 0;
};

// A destination that a send did not reach (0 when the packets could not be queued at all).
struct DeliveryFailure {
  EndpointRef destination = 0;
  Status status = status::ok;
};

struct ClientCallbacks {
  // Changes of the system's endpoints, on the client's notification thread (a thread of
  // ours, never a real-time one). Never called for the client's own ports.
  std::function<void(const Notification&)> notify;
  // The packets that reached the input port in one cycle, from every source connected to
  // it, on the client's receive thread. Handling may block; later lists wait meanwhile.
  std::function<void(const PacketListView&)> received;
};

class Client {
public:
  virtual ~Client() = default; // stops the callbacks and closes the client when still open

  virtual Status createOutputPort(const std::string& name) = 0;
  virtual Status createInputPort(const std::string& name) = 0;
  // The name that patchbays show for a port of ours; its own name stays.
  virtual Status setPrettyName(OwnPort port, const std::string& prettyName) = 0;

  // The endpoints present now, in the order in which the client first saw them.
  virtual std::vector<EndpointRef> sources() const = 0;
  virtual std::vector<EndpointRef> destinations() const = 0;
  // No value when the endpoint's properties cannot be read.
  virtual std::optional<EndpointProperties> properties(EndpointRef endpoint) const = 0;

  // Connects a source to the input port, or disconnects it. A source whose client is not
  // active yet cannot be connected: that connection is retried until the source's client
  // takes it or its port goes away, and the call answers ok meanwhile.
  virtual Status connectSource(EndpointRef source) = 0;
  virtual Status disconnectSource(EndpointRef source) = 0;

  // Queues the packets for every destination of the system, in order and together; returns
  // without waiting, waking no thread and, unless something failed, allocating nothing. When
  // the queue is full the oldest waiting list gives way (droppedLists). After the server has
  // gone, packets are dropped and nothing is reported. Any thread but a real-time one.
  virtual std::vector<DeliveryFailure> send(PacketListView packets) = 0;
  virtual std::uint64_t droppedLists() const = 0;

  // No callback runs once this has returned. The dispose calls stop callbacks first. A server
  // that does not answer (stopped, not dead) is not waited for: the client is left to it, the
  // disposals return at once and dispose reports status::serverHung.
  virtual void stopCallbacks() = 0;
  virtual Status disposeOutputPort() = 0;
  virtual Status disposeInputPort() = 0;
  virtual Status dispose() = 0;
};

class Service {
public:
  virtual ~Service() = default;
  struct Opened {
    std::unique_ptr<Client> client; // empty when opening failed
    Status status = status::ok;
  };
  // Opens a client without starting a server and without waiting for one.
  virtual Opened createClient(const std::string& name, ClientCallbacks callbacks) = 0;
};

// The system MIDI service: JACK.
std::shared_ptr<Service> jackService();

} // namespace platform::midi
