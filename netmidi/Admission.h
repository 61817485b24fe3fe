#pragma once

// Who may take a place: invitations answered on the control port only (half-joined), newcomers
// answered on both ports while every place was taken (waiting), and which participant gives way
// to a newcomer that has proved itself a peer. It sends nothing: the session answers as it says.

#include "netmidi/Address.h"
#include "netmidi/ParticipantStream.h"
#include "netmidi/PeerClock.h"
#include "netmidi/SessionTime.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace netmidi {

using ParticipantId = std::uint64_t;

// A peer answered on both ports: in a place, or waiting for one.
struct Participant {
  std::string name;
  std::uint32_t ssrc = 0;
  std::uint32_t token = 0;
  Address control;
  Address data;
  std::optional<std::size_t> target; // the session we invite, when it is that one
  Clock::time_point joinedAt;
  PeerClock clock{Clock::time_point{}};
  std::optional<ParticipantStream> stream; // once it has a place
};
using Places = std::map<ParticipantId, Participant>;

// Answered on the control port, waiting for its data invitation.
struct HalfJoined {
  std::string name;
  std::uint32_t ssrc = 0;
  std::uint32_t token = 0;
  Address control;
  Clock::time_point since;
};

class Admission {
public:
  // A peer sends its data invitation right after the control one is answered; until then it
  // holds no place, and after this it is forgotten.
  static constexpr auto halfJoinLimit = std::chrono::seconds(5);
  // More half-joined peers than this push out the oldest: a flood of control invitations can
  // delay a real peer by no more than its own round trip.
  static constexpr std::size_t maxHalfJoined = 64;
  // A participant proves it is a peer (not a stranger sending invitations from addresses it
  // made up) by completing a clock sync: the initiator's reply returns the time we answered
  // with. Real peers sync at once; one that has not within this gives way to a newcomer that
  // has, once every place is taken. The newcomer, answered OK meanwhile, waits for its place
  // at most as long as a half-joined peer.
  static constexpr auto syncGrace = std::chrono::seconds(2);
  static constexpr auto waitLimit = halfJoinLimit;
  static constexpr std::size_t maxWaiting = maxHalfJoined;

  // The same control invitation again (our answer was lost, or a retry came late).
  bool answered(const Places& places, const Address& control, std::uint32_t ssrc, std::uint32_t token) const;
  // The same data invitation again from a participant that has joined or waits.
  bool answeredData(const Places& places, const Address& data, std::uint32_t ssrc, std::uint32_t token) const;
  // Whether a control invitation is worth answering OK when every place is taken.
  static bool anyUnsynced(const Places& places);
  // The participant that has been without a clock sync longest, once that is over the grace.
  static std::optional<ParticipantId> givesWay(const Places& places, Clock::time_point now);
  // The participant that a newcomer from the same host comes back as.
  static std::optional<ParticipantId> staleEntryOf(const Places& places, const HalfJoined& entry);

  void keepHalfJoined(HalfJoined entry);
  // The half-joined entry that this data invitation completes, taken out.
  std::optional<HalfJoined> completeHalfJoined(const Address& data, std::uint32_t ssrc, std::uint32_t token);
  void expireHalfJoined(Clock::time_point now);

  // Returns the newcomer pushed out to make room (it is sent BY).
  std::optional<Participant> keepWaiting(Participant newcomer);
  Participant* waitingAt(const Address& data, std::uint32_t ssrc);
  // The first waiting newcomer that has synced, and taking it out.
  const Participant* nextToSeat() const;
  Participant takeNextToSeat();
  // Newcomers that found no place in time, taken out (they are sent BY).
  std::vector<Participant> expireWaiting(Clock::time_point now);
  // A waiting newcomer that sent BY.
  void forgetWaiting(const Address& from, std::uint32_t ssrc);
  std::vector<Participant> takeAllWaiting();

  Clock::time_point nextWake(const Places& places) const;
  std::size_t halfJoinedCount() const { return halfJoined_.size(); }
  std::size_t waitingCount() const { return waiting_.size(); }

private:
  std::vector<HalfJoined> halfJoined_; // oldest first
  std::vector<Participant> waiting_;   // oldest first
};

} // namespace netmidi
