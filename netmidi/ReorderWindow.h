#pragma once

// Packets of a stream put back in sequence order before they are played. A packet that
// arrives after a gap waits a short while for the packets that would fill it, when it
// carries no recovery journal (a sender without one cannot repair the gap later, so a
// packet that overtook another on the air would otherwise lose the one it overtook). A
// packet with a journal goes on at once: its journal repairs the gap, and the packets that
// fill it count as late when they come.

#include "netmidi/Bytes.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace netmidi {

class ReorderWindow {
public:
  using Clock = std::chrono::steady_clock;
  // Wi-Fi holds a packet back by a few milliseconds, a retransmission burst by some tens:
  // that long a gap waits to be filled before what follows it plays.
  static constexpr auto window = std::chrono::milliseconds(40);
  // A gap that many packets wide is not waited for: the sender is far ahead.
  static constexpr std::size_t maxHeld = 64;

  struct Packet {
    std::uint16_t sequence = 0;
    std::vector<Bytes> commands;
    Bytes journal;
  };
  struct Taken {
    bool late = false;   // a duplicate, or older than what has played: dropped
    bool newest = false; // the highest sequence number yet: its running status carries on
    std::vector<Packet> ready; // in sequence order, to play now
  };

  Taken take(Packet packet, Clock::time_point now);
  // The packets whose gap has waited its time, in order.
  std::vector<Packet> expire(Clock::time_point now);
  std::optional<Clock::time_point> nextExpiry() const;

private:
  using Sequence = std::uint32_t; // widened, so that comparisons do not wrap
  struct Held {
    Packet packet;
    Clock::time_point since;
  };
  Sequence widen(std::uint16_t sequence) const;
  void releaseInOrder(std::vector<Packet>& out);
  void releaseFirstRun(std::vector<Packet>& out);

  std::map<Sequence, Held> held_;
  Sequence next_ = 0; // the sequence number that plays next
  Sequence newest_ = 0;
  bool started_ = false;
};

} // namespace netmidi
