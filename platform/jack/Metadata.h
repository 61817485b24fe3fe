#pragma once
// JACK's metadata: pretty names and the network-session mark, read and written on
// subjects (ports and clients) by UUID. Any thread but a real-time one.

#include <jack/jack.h>
#include <jack/uuid.h>

#include <optional>
#include <string>

namespace platform::jack {

// What a port of the session service carries (value: the session's name).
inline constexpr const char* networkSessionKey = "apple.midirtp.session";

// The text value of a property, if the subject carries it.
std::optional<std::string> jackProperty(jack_uuid_t subject, const char* key);
// False when the server refused it.
bool setJackPortProperty(jack_client_t* client, jack_port_t* port, const char* key, const std::string& value);

// JACK's pretty-name metadata (JACK_METADATA_PRETTY_NAME) for a port of a client the caller
// opened: patchbays show it in place of the port's name, which stays.
bool setJackPortPrettyName(jack_client_t* client, jack_port_t* port, const std::string& prettyName);
std::optional<std::string> jackPortPrettyName(jack_port_t* port);
// The pretty name of the client of that name, if it gives one.
std::optional<std::string> jackClientPrettyName(jack_client_t* client, const std::string& clientName);

} // namespace platform::jack
