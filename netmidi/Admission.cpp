#include "netmidi/Admission.h"

#include <algorithm>
#include <utility>

namespace netmidi {

bool Admission::answered(const Places& places, const Address& control, std::uint32_t ssrc,
                         std::uint32_t token) const {
  const auto same = [&](const auto& entry) {
    return entry.control == control && entry.ssrc == ssrc && entry.token == token;
  };
  return std::any_of(halfJoined_.begin(), halfJoined_.end(), same) ||
         std::any_of(places.begin(), places.end(), [&](const auto& entry) { return same(entry.second); });
}

bool Admission::answeredData(const Places& places, const Address& data, std::uint32_t ssrc,
                             std::uint32_t token) const {
  const auto same = [&](const Participant& entry) {
    return entry.data == data && entry.ssrc == ssrc && entry.token == token;
  };
  return std::any_of(places.begin(), places.end(), [&](const auto& entry) { return same(entry.second); }) ||
         std::any_of(waiting_.begin(), waiting_.end(), same);
}

bool Admission::anyUnsynced(const Places& places) {
  return std::any_of(places.begin(), places.end(), [](const auto& entry) { return !entry.second.clock.synced(); });
}

std::optional<ParticipantId> Admission::givesWay(const Places& places, Clock::time_point now) {
  std::optional<ParticipantId> oldest;
  for (const auto& [id, participant] : places) {
    if (!participant.clock.synced() && now - participant.joinedAt >= syncGrace &&
        (!oldest || participant.joinedAt < places.at(*oldest).joinedAt)) {
      oldest = id;
    }
  }
  return oldest;
}

// A participant that comes back (woken, restarted: new SSRC or not) replaces its stale entry,
// but only once it has joined on both ports.
std::optional<ParticipantId> Admission::staleEntryOf(const Places& places, const HalfJoined& entry) {
  for (const auto& [id, participant] : places) {
    if (participant.control.ip == entry.control.ip &&
        (participant.ssrc == entry.ssrc || participant.control == entry.control || participant.name == entry.name)) {
      return id;
    }
  }
  return std::nullopt;
}

void Admission::keepHalfJoined(HalfJoined entry) {
  // A peer that invites again from the same port has started over.
  std::erase_if(halfJoined_, [&entry](const HalfJoined& other) { return other.control == entry.control; });
  if (halfJoined_.size() >= maxHalfJoined) {
    halfJoined_.erase(halfJoined_.begin());
  }
  halfJoined_.push_back(std::move(entry));
}

std::optional<HalfJoined> Admission::completeHalfJoined(const Address& data, std::uint32_t ssrc,
                                                        std::uint32_t token) {
  const auto found = std::find_if(halfJoined_.begin(), halfJoined_.end(), [&](const HalfJoined& entry) {
    return entry.control.ip == data.ip && entry.ssrc == ssrc && entry.token == token;
  });
  if (found == halfJoined_.end()) {
    return std::nullopt;
  }
  HalfJoined entry = std::move(*found);
  halfJoined_.erase(found);
  return entry;
}

void Admission::expireHalfJoined(Clock::time_point now) {
  std::erase_if(halfJoined_, [now](const HalfJoined& entry) { return now - entry.since >= halfJoinLimit; });
}

// Waiting holds no place and no ports; a flood of newcomers pushes out the oldest that has
// not synced, so a peer that has keeps its turn.
std::optional<Participant> Admission::keepWaiting(Participant newcomer) {
  std::erase_if(waiting_, [&newcomer](const Participant& other) { return other.control == newcomer.control; });
  std::optional<Participant> out;
  if (waiting_.size() >= maxWaiting) {
    auto oldest =
        std::find_if(waiting_.begin(), waiting_.end(), [](const Participant& other) { return !other.clock.synced(); });
    if (oldest == waiting_.end()) {
      oldest = waiting_.begin();
    }
    out = std::move(*oldest);
    waiting_.erase(oldest);
  }
  waiting_.push_back(std::move(newcomer));
  return out;
}

Participant* Admission::waitingAt(const Address& data, std::uint32_t ssrc) {
  const auto found = std::find_if(waiting_.begin(), waiting_.end(),
                                  [&](const Participant& entry) { return entry.data == data && entry.ssrc == ssrc; });
  return found == waiting_.end() ? nullptr : &*found;
}

// In the order they came.
const Participant* Admission::nextToSeat() const {
  const auto found =
      std::find_if(waiting_.begin(), waiting_.end(), [](const Participant& entry) { return entry.clock.synced(); });
  return found == waiting_.end() ? nullptr : &*found;
}

Participant Admission::takeNextToSeat() {
  const auto found =
      std::find_if(waiting_.begin(), waiting_.end(), [](const Participant& entry) { return entry.clock.synced(); });
  Participant seated = std::move(*found);
  waiting_.erase(found);
  return seated;
}

std::vector<Participant> Admission::expireWaiting(Clock::time_point now) {
  std::vector<Participant> expired;
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    if (now - it->joinedAt < waitLimit) {
      ++it;
      continue;
    }
    expired.push_back(std::move(*it));
    it = waiting_.erase(it);
  }
  return expired;
}

void Admission::forgetWaiting(const Address& from, std::uint32_t ssrc) {
  std::erase_if(waiting_, [&](const Participant& entry) {
    return entry.ssrc == ssrc && (entry.control == from || entry.data == from);
  });
}

std::vector<Participant> Admission::takeAllWaiting() { return std::exchange(waiting_, {}); }

Clock::time_point Admission::nextWake(const Places& places) const {
  Clock::time_point wake = Clock::time_point::max();
  if (!halfJoined_.empty()) {
    wake = halfJoined_.front().since + halfJoinLimit;
  }
  if (!waiting_.empty()) {
    wake = std::min(wake, waiting_.front().joinedAt + waitLimit);
  }
  if (nextToSeat() != nullptr) {
    for (const auto& [id, participant] : places) {
      if (!participant.clock.synced()) {
        wake = std::min(wake, participant.joinedAt + syncGrace);
      }
    }
  }
  return wake;
}

} // namespace netmidi
