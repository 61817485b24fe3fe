#pragma once
// The MIDI ports of the JACK graph as other clients hold them. Any thread but a real-time
// one, never from inside a JACK callback (JACK refuses connections made there).

#include <jack/jack.h>

#include <string>
#include <vector>

namespace platform::jack {

struct ListedPort {
  std::string name; // "client:port"
  bool source = false; // an output of its client: what it sends
};

// In the order the server lists them; the caller's own ports are left out.
std::vector<ListedPort> otherMidiPorts(jack_client_t* client);

// The client part of a full port name. Client names may hold ':' too, but JACK splits at
// the first one.
std::string clientPart(const std::string& portName);

// True when the ports are connected now, also when they already were.
bool connectJackPorts(jack_client_t* client, const std::string& source, const std::string& destination);

} // namespace platform::jack
