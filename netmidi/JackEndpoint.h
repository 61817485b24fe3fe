#pragma once

#include "netmidi/Endpoint.h"
#include "netmidi/Log.h"

#include <string>

namespace netmidi {

// The metadata key that marks a port as an endpoint of a network session;
// its value is the session's name.
inline constexpr const char* sessionPropertyKey = "apple.midirtp.session";

// One JACK client per participant, named after it, with the ports "out"
// (what the participant sends) and "in" (what goes to it).
class JackEndpointFactory : public EndpointFactory {
public:
  JackEndpointFactory(std::string sessionName, Log& log);
  // A participant still joins when no JACK server runs; its endpoint then
  // drops MIDI and says why in the joined line.
  std::unique_ptr<Endpoint> open(const std::string& participantName, std::function<void()> wake) override;

private:
  std::string sessionName_;
  Log& log_;
};

// The JACK client name for a peer-supplied name: control characters and ':'
// (the port name separator) become '_', cut to what JACK takes; never empty.
std::string jackClientName(const std::string& participantName, std::size_t maxBytes);

} // namespace netmidi
