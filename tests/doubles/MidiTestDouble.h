#pragma once

#include "platform/Midi.h"
#include "platform/MidiListQueue.h"

#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace skrivotest {

// An in-process MIDI service for tests: a system of named sources and destinations that a
// test adds and removes, calls that can be made to fail, and a record of what was sent.
// Each client delivers notifications and packets on threads of its own, as the real service
// does; the calls below that change the system return once every client has handled them.
class TestMidiService final : public platform::midi::Service,
                              public std::enable_shared_from_this<TestMidiService> {
public:
  using EndpointRef = platform::midi::EndpointRef;
  using PacketList = platform::midi::PacketList;
  using Status = platform::midi::Status;

  enum class Call {
    createClient,
    createOutputPort,
    createInputPort,
    connectSource,
    disconnectSource,
    disposeOutputPort,
    disposeInputPort,
    disposeClient,
  };

  // Every later `call` fails with `status` (status::ok makes it succeed again).
  void fail(Call call, Status status);
  // Sends fail for this destination with `status`; the other destinations are served.
  void failDelivery(EndpointRef destination, Status status);
  // While stalled, sent lists wait in each client's outbound queue (as they would for a
  // server that has stopped taking them); resuming delivers what waits, in order.
  void stallOutput();
  void resumeOutput();

  // `prettyName` stands for the pretty name of the endpoint's client.
  EndpointRef addSource(const std::string& name, bool networkSession = false,
                        const std::string& prettyName = {});
  EndpointRef addDestination(const std::string& name, bool networkSession = false);
  // An endpoint whose properties cannot be read.
  EndpointRef addNamelessSource();
  void remove(EndpointRef endpoint);

  // The source sends `packets`: each client whose input port is connected to it gets them.
  void emit(EndpointRef source, const PacketList& packets);
  // The server goes away: clients are told once, later sends are dropped.
  void stopServer();
  // A server runs again: clients can be created, while those from before stay gone.
  void startServer();
  // How many clients were asked for so far, opened or not.
  std::size_t clientRequests() const;

  // Every packet list that reached `destination`, in order.
  std::vector<PacketList> received(EndpointRef destination) const;
  // The sources that some client's input port is connected to.
  std::set<EndpointRef> connectedSources() const;
  // Names of the open clients and of their ports, in the order of their creation.
  std::vector<std::string> clientNames() const;
  std::vector<std::string> portNames() const;
  // The pretty names that clients gave their ports ("client:port" -> pretty name).
  std::map<std::string, std::string> portPrettyNames() const;

  Opened createClient(const std::string& name, platform::midi::ClientCallbacks callbacks) override;

  struct ClientState;

private:
  friend class TestClient;
  struct EndpointState {
    std::string name;
    std::string prettyName;
    bool source = false;
    bool networkSession = false;
    bool readable = true;
    Status deliveryFailure = platform::midi::status::ok;
    std::vector<PacketList> received;
  };

  EndpointRef add(EndpointState endpoint);
  void tellClients(const platform::midi::Notification& notification);
  std::vector<std::shared_ptr<ClientState>> openClients() const;
  Status failure(Call call) const;
  void deliver(ClientState& client); // with mutex_ held

  mutable std::mutex mutex_;
  std::map<Call, Status> failures_;
  std::map<EndpointRef, EndpointState> endpoints_;
  std::vector<std::shared_ptr<ClientState>> clients_;
  EndpointRef nextRef_ = 1;
  bool serverGone_ = false;
  bool stalled_ = false;
  std::size_t clientRequests_ = 0;
};

} // namespace skrivotest
