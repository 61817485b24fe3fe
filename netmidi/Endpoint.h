#pragma once

// Where a participant's MIDI goes on this machine: a pair of ports of the
// service's JACK client, the monitor's decoder for the stand-in tablet.

#include "netmidi/Bytes.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace netmidi {

class Endpoint {
public:
  virtual ~Endpoint() = default;
  // Network thread: what the participant sent.
  virtual void deliver(const std::vector<Bytes>& commands) = 0;
  // Network thread: appends what waits to go to the participant.
  virtual void collect(std::vector<Bytes>& out) = 0;
  // Ends the "joined" log line: as JACK ports "Host:Skrivo out" and "Host:Skrivo in".
  virtual std::string description() const = 0;
  // Network thread, cheap: why the participant cannot be served here (its ports could not
  // be made), once that is certain.
  virtual std::optional<std::string> failure() const { return std::nullopt; }
};

class EndpointFactory {
public:
  virtual ~EndpointFactory() = default;
  // Network thread, and quick: it waits for nothing. `wake` may be called
  // from any thread, the real-time one included, when collect has something,
  // until the endpoint has gone; it never blocks.
  virtual std::unique_ptr<Endpoint> open(const std::string& participantName, std::function<void()> wake) = 0;
};

} // namespace netmidi
