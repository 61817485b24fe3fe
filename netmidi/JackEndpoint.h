#pragma once

#include "netmidi/Endpoint.h"
#include "netmidi/Log.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace netmidi {

// One JACK client for the whole service, named after the session, with two ports per
// participant: "NAME out" (what the participant sends) and "NAME in" (what goes to it),
// "NAME-01 ..." when another participant has the name already. Both carry the participant's
// name as their pretty name and the session's name as the network-session mark (names as
// jackName and shownName make them).
//
// Every JACK call runs on the factory's own thread, so none delays the network thread: it
// opens the client, gives each participant its ports, takes them away again, and follows
// the server's death and return. Participants keep their sessions meanwhile.
class JackEndpointFactory : public EndpointFactory {
public:
  JackEndpointFactory(std::string sessionName, std::size_t maxParticipants, Log& log);
  ~JackEndpointFactory() override; // closes the client, waiting as long as that takes
  // Closes the client, every endpoint having gone: false when JACK has not let it close by
  // `deadline`. The factory's thread is then still inside libjack and the factory must not
  // be destroyed: the process ends without it.
  bool close(std::chrono::steady_clock::time_point deadline);
  JackEndpointFactory(const JackEndpointFactory&) = delete;
  JackEndpointFactory& operator=(const JackEndpointFactory&) = delete;

  // Network thread; no JACK call. A participant joins also when no JACK server runs: its
  // ports come when one does, and MIDI goes nowhere meanwhile.
  std::unique_ptr<Endpoint> open(const std::string& participantName, std::function<void()> wake) override;

  class ClientThread;

private:
  std::unique_ptr<ClientThread> clientThread_;
};

} // namespace netmidi
