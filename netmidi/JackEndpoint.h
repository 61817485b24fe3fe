#pragma once

#include "netmidi/Endpoint.h"
#include "netmidi/Log.h"

#include <cstddef>
#include <memory>
#include <string>

namespace netmidi {

// One JACK client for the whole service, named after the session, with two ports per
// participant: "NAME out" (what the participant sends) and "NAME in" (what goes to it),
// "NAME-01 ..." when another participant has the name already. Both carry the participant's
// name as their pretty name and the session's name as the network-session mark.
//
// Every JACK call runs on the factory's own thread, so none delays the network thread: it
// opens the client, gives each participant its ports, takes them away again, and follows
// the server's death and return. Participants keep their sessions meanwhile.
class JackEndpointFactory : public EndpointFactory {
public:
  JackEndpointFactory(std::string sessionName, std::size_t maxParticipants, Log& log);
  ~JackEndpointFactory() override; // closes the client; every endpoint has gone before
  JackEndpointFactory(const JackEndpointFactory&) = delete;
  JackEndpointFactory& operator=(const JackEndpointFactory&) = delete;

  // Network thread; no JACK call. A participant joins also when no JACK server runs: its
  // ports come when one does, and MIDI goes nowhere meanwhile.
  std::unique_ptr<Endpoint> open(const std::string& participantName, std::function<void()> wake) override;

  class Owner;

private:
  std::unique_ptr<Owner> owner_;
};

// A JACK name (the client's, or the base of a participant's ports) for a peer-supplied
// name: control characters and ':' (the port name separator) become '_', cut to
// `maxBytes`; never empty.
std::string jackClientName(const std::string& participantName, std::size_t maxBytes);

} // namespace netmidi
