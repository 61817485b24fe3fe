#pragma once

#include <jack/types.h>

#include <string>

namespace platform::midi {

// JACK's pretty-name metadata (JACK_METADATA_PRETTY_NAME) for a port of a client the caller
// opened with libjack itself, as the stand-in tools do: patchbays show it in place of the
// port's name, which stays. False when the server refused it.
bool setJackPortPrettyName(jack_client_t* client, jack_port_t* port, const std::string& prettyName);

} // namespace platform::midi
