#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tablet {

using MidiMessage = std::array<uint8_t, 3>;

// How the monitor reaches the module, as the tablet would: a client of the
// local JACK graph (JackLink), or another way in. Everything here is called
// from the monitor's main thread.
class MidiLink {
public:
  virtual ~MidiLink() = default;

  // What carries the messages, for messages ("the JACK server").
  virtual std::string service() const = 0;
  // Where the monitor listens, for its first line ("Skrivo:in").
  virtual std::string listeningAs() const = 0;
  // Waits (bounded) until the service that carries the messages has answered; why not,
  // when it did not.
  virtual std::optional<std::string> awaitService() { return std::nullopt; }
  // Connects to the module's ports that have appeared; gives how many of the
  // module's inputs there are to send to.
  virtual std::size_t reachModule() = 0;
  // The messages received since the last call, in order.
  virtual std::vector<MidiMessage> receive() = 0;
  virtual void send(const MidiMessage& message) = 0;
  // Waits until what was sent has left.
  virtual void drain() = 0;
  // True once the service that carries the messages has gone away.
  virtual bool gone() const = 0;
  // What may have lost messages, for the summary ("2 JACK xruns").
  virtual std::string losses() const = 0;
};

} // namespace tablet
