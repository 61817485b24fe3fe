#pragma once

// The stand-in tablet over the network: it joins a network MIDI session the
// way the tablet does (it invites the session service, which makes it a JACK
// client there), receives the timecode digits and sends the commands.

#include "tablet/MidiLink.h"
#include "netmidi/Address.h"
#include "netmidi/Log.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tablet {

class NetworkTablet {
public:
  // Starts the network thread, which invites `service` until it answers.
  NetworkTablet(const std::string& name, const netmidi::Address& service, netmidi::Log& log);
  // Says goodbye to the session and joins the network thread.
  ~NetworkTablet();
  NetworkTablet(const NetworkTablet&) = delete;
  NetworkTablet& operator=(const NetworkTablet&) = delete;

  // Any thread.
  bool joined() const;
  // Any thread: the messages received since the last call.
  std::vector<std::vector<std::uint8_t>> takeReceived();
  // Any thread: Note On `note` velocity 127 to the session.
  void sendNote(std::uint8_t note);

  struct State;

private:
  std::unique_ptr<State> state_;
};

// The module through the network MIDI session service, as the tablet reaches it: the
// link invites the session at `service` and becomes its participant `name` (a JACK client
// of that name at the service). Called from the monitor's main thread.
class NetworkLink final : public MidiLink {
public:
  // Throws std::runtime_error when the HOST of `service` (HOST[:PORT], control port 5004
  // when left out) does not resolve to an IPv4 address.
  NetworkLink(const std::string& name, const std::string& service);

  std::string service() const override { return "the network session at " + address_; }
  std::string listeningAs() const override;
  // Waits until the session has answered, at most 10 s.
  std::optional<std::string> awaitService() override;
  // 1 while joined.
  std::size_t reachModule() override;
  std::vector<MidiMessage> receive() override;
  void send(const MidiMessage& message) override;
  void drain() override;
  bool gone() const override { return false; }
  std::string losses() const override { return "losses repaired from the session's journal"; }

private:
  std::string name_;
  std::string address_;
  netmidi::Log log_;
  NetworkTablet tablet_;
};

} // namespace tablet
