#pragma once

// Where a participant's MIDI goes on this machine: a JACK client for the
// service, the monitor's decoder for the stand-in tablet.

#include "netmidi/Bytes.h"

#include <functional>
#include <memory>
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
  // Ends the "joined" log line: as JACK client "Skrivo".
  virtual std::string description() const = 0;
  // False while MIDI goes nowhere (no JACK server, or it went away): the
  // owner opens the endpoint again now and then.
  virtual bool live() const { return true; }
};

class EndpointFactory {
public:
  virtual ~EndpointFactory() = default;
  // Network thread. `wake` may be called from any thread, the real-time one
  // included, when collect has something; it never blocks.
  virtual std::unique_ptr<Endpoint> open(const std::string& participantName, std::function<void()> wake) = 0;
};

} // namespace netmidi
