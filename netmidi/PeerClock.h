#pragma once

// One participant's clock synchronisation: answering its exchanges, asking for ours when we
// invited it, and what that tells of it (it is alive; it is a peer that receives what we
// send, not a stranger using addresses it made up).

#include "netmidi/ControlPacket.h"
#include "netmidi/SessionTime.h"

#include <optional>

namespace netmidi {

class PeerClock {
public:
  // As the inviter we sync clocks twice a second: it is also how we notice within a second
  // that the peer has gone or restarted. An answer slower than this counts as missed (a
  // network peer answers in milliseconds; Wi-Fi power saving adds at most about a hundred).
  static constexpr auto askInterval = std::chrono::milliseconds(500);
  static constexpr auto answerLimit = std::chrono::milliseconds(250);

  explicit PeerClock(Clock::time_point now) : lastHeard_(now), nextAsk_(now) {}

  struct Taken {
    std::optional<ClockSync> answer; // for the peer's data port
    bool completed = false;          // this packet completed an exchange, the first to
    bool answeredOurs = false;       // the answer to our request: the peer still knows us
  };
  // A clock-sync packet from the peer; `stamp` is the protocol time now.
  Taken take(const ClockSync& packet, std::uint32_t ourSsrc, std::uint64_t stamp, Clock::time_point now);

  struct Asked {
    std::optional<ClockSync> request; // our first message, for the peer's data port
    bool missed = false;              // the previous request went unanswered
  };
  // As the inviter, at each tick.
  Asked ask(std::uint32_t ourSsrc, std::uint64_t stamp, Clock::time_point now);

  // The participant (re)joined: its silence counts from now, and we ask at once.
  void joined(Clock::time_point now);
  // It invited again under the same run: as good as a clock sync for its silence.
  void heard(Clock::time_point now) { lastHeard_ = now; }

  bool synced() const { return synced_; }
  Clock::time_point lastHeard() const { return lastHeard_; }
  // When ask has something to do.
  Clock::time_point nextAsk() const;

private:
  Clock::time_point lastHeard_;
  Clock::time_point nextAsk_;
  std::optional<Clock::time_point> asked_;   // our request still unanswered
  std::optional<std::uint64_t> answered_;    // the time in our answer, which the peer's reply returns
  bool synced_ = false;
};

} // namespace netmidi
