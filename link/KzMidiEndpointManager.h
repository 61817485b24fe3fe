#pragma once

#include "platform/Midi.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Stands for the platform's MIDIPacketList: packets with a time stamp and bytes.
using KzMidiPacketList = platform::midi::PacketList;

// One source or destination as the manager lists it.
struct KzMidiEndpoint {
  platform::midi::EndpointRef endpoint = 0;
  std::string name;            // the name of the program that holds it, or "Unknown name"
  bool networkSession = false; // it belongs to a MIDI network session
  std::string prettyName;      // the name that program shows users, when it gives one
  bool operator==(const KzMidiEndpoint&) const = default;
};

class KzMidiEndpointManager;

// Gets the packets of the sources it receives for. Called on the manager's receive thread,
// one packet list after another; it may block, and later lists wait meanwhile.
// The manager's one input port mixes every source connected to it, so a packet's own
// source is not known: `listenedTo` is the first source the receiver listens to, not
// necessarily the one that sent the packets.
class KzMidiReceiver {
public:
  virtual ~KzMidiReceiver() = default;
  virtual void midiPacketsReceived(const KzMidiEndpoint& listenedTo, const KzMidiPacketList& packets) = 0;
};

// Told of the endpoints the manager adds and drops, on the thread that changes its lists:
// the caller of a connect operation, or the manager's notification thread.
class KzMidiEndpointManagerDelegate {
public:
  virtual ~KzMidiEndpointManagerDelegate() = default;
  virtual void midiSourceAdded(KzMidiEndpointManager& manager, const KzMidiEndpoint& source) = 0;
  virtual void midiSourceRemoved(KzMidiEndpointManager& manager, const KzMidiEndpoint& source) = 0;
  virtual void midiDestinationAdded(KzMidiEndpointManager& manager, const KzMidiEndpoint& destination) = 0;
  virtual void midiDestinationRemoved(KzMidiEndpointManager& manager, const KzMidiEndpoint& destination) = 0;
  // The MIDI server went away: the manager sends nothing any more. It may only set a flag
  // or wake a thread, since it runs on the client's notification thread.
  virtual void midiServerGone(KzMidiEndpointManager&) {}
};

// A MIDI client with an output and an input port, the lists of the system's sources and
// destinations, kept current as the system reports changes, and sending to every
// destination. Failures of the MIDI service go to the system log; none reaches the caller.
class KzMidiEndpointManager {
public:
  // Whether creation tells the system log that it got no client: once for the user, not on
  // every later look for a server.
  enum class WithoutServer { log, quiet };
  // Creates the client "Unknown MIDI Client" with its ports, then lists the destinations and
  // the sources present. With no MIDI server it says what to start and works without MIDI.
  explicit KzMidiEndpointManager(std::shared_ptr<platform::midi::Service> service,
                                 WithoutServer withoutServer = WithoutServer::log);
  // Disposes of the ports and the client; no callback runs once this has returned.
  ~KzMidiEndpointManager();
  KzMidiEndpointManager(const KzMidiEndpointManager&) = delete;
  KzMidiEndpointManager& operator=(const KzMidiEndpointManager&) = delete;

  // True while the manager has a client on a running MIDI server. Any thread.
  bool reachedServer() const;

  // The manager does not own its delegate.
  void setDelegate(std::weak_ptr<KzMidiEndpointManagerDelegate> delegate);

  // The lists, in the order in which the endpoints were added.
  std::vector<KzMidiEndpoint> sources() const;
  std::vector<KzMidiEndpoint> destinations() const;

  // Lists the endpoint (an endpoint already listed keeps its one entry) and tells the
  // delegate of a new entry. Return the entry.
  KzMidiEndpoint connectSource(platform::midi::EndpointRef endpoint);
  KzMidiEndpoint connectDestination(platform::midi::EndpointRef endpoint);

  // Makes `receiver` get the packets of a listed source; the input port is connected to
  // exactly the sources that have a receiver. An empty receiver disconnects the source.
  void setReceiver(platform::midi::EndpointRef source, std::weak_ptr<KzMidiReceiver> receiver);

  // Sends to every MIDI destination, present now or appearing later; the packets of one
  // call leave together and in order. Returns without waiting for them and without waking
  // any thread; when the output has stalled the oldest waiting list gives way (counted).
  // Failures are logged on the calling thread.
  void sendPacketList(const KzMidiPacketList& packets);
  void sendPacketList(platform::midi::PacketListView packets);
  std::uint64_t droppedPacketLists() const;

private:
  struct SourceEntry {
    KzMidiEndpoint endpoint;
    std::weak_ptr<KzMidiReceiver> receiver;
    bool hasReceiver = false;
  };

  void create(std::shared_ptr<platform::midi::Service> service, WithoutServer withoutServer);
  void reportNoClient(platform::midi::Status status, WithoutServer withoutServer);
  void serverWentAway();
  void tryCreate(const char* operation, platform::midi::Status status, bool& created);
  void describePorts();
  KzMidiEndpoint describe(platform::midi::EndpointRef endpoint) const;
  void handle(const platform::midi::Notification& notification);
  void received(const platform::midi::PacketListView& packets);
  void removeSource(platform::midi::EndpointRef endpoint);
  void removeDestination(platform::midi::EndpointRef endpoint);
  std::shared_ptr<KzMidiEndpointManagerDelegate> currentDelegate() const;
  void dispose();

  // Held while the constructor creates; callbacks wait on it so they never see a
  // half-made manager.
  std::mutex creating_;
  std::unique_ptr<platform::midi::Client> client_;
  bool outputPort_ = false;
  bool inputPort_ = false;
  std::atomic<bool> serverGone_{false};

  mutable std::mutex mutex_; // guards what follows
  std::weak_ptr<KzMidiEndpointManagerDelegate> delegate_;
  std::vector<SourceEntry> sources_;
  std::vector<KzMidiEndpoint> destinations_;
};

// Writes one line made from "Error (%@): %ld:%@" to the system log.
void kzLogMidiError(std::string_view operation, platform::midi::Status status);
