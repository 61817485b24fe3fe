#include "netmidi/PeerClock.h"

#include <algorithm>

namespace netmidi {

PeerClock::Taken PeerClock::take(const ClockSync& packet, std::uint32_t ourSsrc, std::uint64_t stamp,
                                 Clock::time_point now) {
  Taken taken;
  lastHeard_ = now;
  if (packet.count == 1) {
    asked_.reset();
    taken.answeredOurs = true;
  }
  if (packet.count == 2) {
    // The third message ends the exchange: nothing is answered. It proves the peer had our
    // answer only when it returns our time.
    taken.completed = !synced_ && answered_ == packet.timestamps[1];
    synced_ = synced_ || taken.completed;
    return taken;
  }
  ClockSync answer = packet;
  answer.ssrc = ourSsrc;
  answer.count = packet.count + 1;
  answer.timestamps[answer.count] = stamp;
  taken.answer = answer;
  if (answer.count == 1) {
    answered_ = stamp;
  } else {
    taken.completed = !synced_; // the answer to ours: we sent the third message
    synced_ = true;
  }
  return taken;
}

PeerClock::Asked PeerClock::ask(std::uint32_t ourSsrc, std::uint64_t stamp, Clock::time_point now) {
  Asked asked;
  if (asked_ && now - *asked_ >= answerLimit) {
    asked_.reset();
    asked.missed = true;
  }
  if (now >= nextAsk_) {
    // Only our first time is known yet: the answer and our reply fill in the other two.
    asked.request = ClockSync{ourSsrc, 0, {stamp, 0, 0}};
    if (!asked_) {
      asked_ = now;
    }
    nextAsk_ = now + askInterval;
  }
  return asked;
}

void PeerClock::joined(Clock::time_point now) {
  lastHeard_ = now;
  nextAsk_ = now;
}

Clock::time_point PeerClock::nextAsk() const { return asked_ ? std::min(nextAsk_, *asked_ + answerLimit) : nextAsk_; }

} // namespace netmidi
