#include "platform/jack/Ports.h"

#include <cerrno>

namespace platform::jack {

std::vector<ListedPort> otherMidiPorts(jack_client_t* client) {
  std::vector<ListedPort> ports;
  const char** names = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, 0);
  for (const char** name = names; name != nullptr && *name != nullptr; ++name) {
    jack_port_t* port = jack_port_by_name(client, *name);
    if (port == nullptr || jack_port_is_mine(client, port)) {
      continue;
    }
    const int flags = jack_port_flags(port);
    if ((flags & (JackPortIsOutput | JackPortIsInput)) != 0) {
      ports.push_back({*name, (flags & JackPortIsOutput) != 0});
    }
  }
  jack_free(names);
  return ports;
}

std::string clientPart(const std::string& portName) {
  return portName.substr(0, portName.find(':'));
}

bool connectJackPorts(jack_client_t* client, const std::string& source, const std::string& destination) {
  const int result = jack_connect(client, source.c_str(), destination.c_str());
  return result == 0 || result == EEXIST;
}

} // namespace platform::jack
