#pragma once
// Opening a JACK client: never starting a server, never waiting for one, with libjack's own
// messages silenced (failures reach our logs as our own lines).

#include "platform/Midi.h"

#include <jack/jack.h>

#include <string>

namespace platform::jack {

struct OpenedJackClient {
  jack_client_t* client = nullptr; // null when opening failed
  midi::Status status = midi::status::ok;      // serverUnavailable or clientRefused then
};

// Takes a numbered name ("NAME-01") when another client has ours. A server that answered
// but refused the client is asked again a few times: a refusal can pass, as when the
// server did not handle the request within the client's time-out.
OpenedJackClient openJackClient(const std::string& name);

// The longest client name that still leaves room for JACK's "-01" suffix on a clash.
std::size_t jackClientNameLimit();

// JACK's sizes for a client's name and a full port name ("client:port"), each counting the
// terminating null, as jack_client_name_size and jack_port_name_size give them.
std::size_t jackClientNameSize();
std::size_t jackPortNameSize();

} // namespace platform::jack
