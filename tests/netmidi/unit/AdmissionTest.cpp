// Admission on simulated time: who gives way to a synced newcomer, how long newcomers wait,
// and the caps that bound a flood.
#include "netmidi/Admission.h"

#include "SimulatedPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace skrivotest {
namespace {

using namespace netmidi;
using namespace std::chrono_literals;
using simulated::start;

Address from(std::uint16_t n) { return Address{0x0A000000u + n, 5004}; }

// A completed exchange as responder: the peer's third message returns our time.
void syncClock(PeerClock& clock, Clock::time_point now) {
  // The 500 passed here as our time must come back as the second stamp of the next message, and
  // the 7 is repeated as its first.
  clock.take(ClockSync{simulated::peerSsrc, 0, {7, 0, 0}}, simulated::ourSsrc, 500, now);
  clock.take(ClockSync{simulated::peerSsrc, 2, {7, 500, 9}}, simulated::ourSsrc, 510, now);
  // A failed ASSERT in a helper returns from the helper only; the calling test runs on with an
  // unsynced clock.
  ASSERT_TRUE(clock.synced());
}

// Number, name, SSRC, token and host all derive from one value, so a name such as "peer 3" in a
// result identifies the entry. The data address shares the control address's IP and differs in
// port.
Participant participant(std::uint16_t n, Clock::time_point joinedAt, bool synced) {
  Participant p;
  p.name = "peer " + std::to_string(n);
  p.ssrc = n;
  p.token = n;
  p.control = from(n);
  p.data = Address{from(n).ip, 5005};
  p.joinedAt = joinedAt;
  p.clock = PeerClock(joinedAt);
  if (synced) {
    syncClock(p.clock, joinedAt);
  }
  return p;
}

// The grace runs from a participant's own joining. In the second and third cases two joined a
// second apart, so "grace - 1s" after the last is exactly the full grace for the first; 1 ms less
// and nobody gives way.
TEST(Admission, TheLongestUnsyncedParticipantGivesWayOnlyAfterTheGrace) {
  struct Case {
    const char* what;
    std::vector<bool> synced; // by place, joined a second apart
    Clock::duration after;    // since the last one joined
    std::optional<ParticipantId> out;
  };
  const Case cases[] = {
      {"every place synced", {true, true, true}, 10s, std::nullopt},
      {"within the grace", {false, false}, Admission::syncGrace - 1s - 1ms, std::nullopt},
      {"the oldest unsynced, at the grace", {false, false}, Admission::syncGrace - 1s, 1},
      {"a synced one is passed over", {true, false, false}, 10s, 2},
      {"only the last unsynced, its grace not over", {true, true, false}, 1s, std::nullopt},
  };
  for (const Case& c : cases) {
    Places places;
    // Place ids start at 1 while participant numbers start at 0, so an expected 2 means the second
    // to join, "peer 1".
    for (std::size_t i = 0; i < c.synced.size(); ++i) {
      places.emplace(i + 1, participant(static_cast<std::uint16_t>(i), start + i * 1s, c.synced[i]));
    }
    // The last of the places joined at start + (size - 1) s. A case needs at least one place, as
    // the unsigned subtraction would wrap on an empty list.
    const Clock::time_point now = start + (c.synced.size() - 1) * 1s + c.after;
    EXPECT_EQ(Admission::givesWay(places, now), c.out) << c.what;
    // A newcomer is answered NO only when every place has synced.
    const bool allSynced = std::all_of(c.synced.begin(), c.synced.end(), [](bool s) { return s; });
    EXPECT_EQ(Admission::anyUnsynced(places), !allSynced) << c.what;
  }
}

TEST(Admission, AWaitingNewcomerIsTakenOutWhenItsTimeIsUp) {
  Admission admission;
  admission.keepWaiting(participant(1, start, false));
  admission.keepWaiting(participant(2, start + 1s, true));
  EXPECT_EQ(admission.nextWake(Places{}), start + Admission::waitLimit);
  EXPECT_TRUE(admission.expireWaiting(start + Admission::waitLimit - 1ms).empty());
  // The limit is inclusive: a millisecond earlier nothing came out. Expired newcomers are handed
  // back to the caller as well as removed, and peer 2, a second younger, stays.
  const std::vector<Participant> first = admission.expireWaiting(start + Admission::waitLimit);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].name, "peer 1");
  EXPECT_EQ(admission.waitingCount(), 1u) << "synced or not, each waits its own time";
  EXPECT_EQ(admission.expireWaiting(start + 1s + Admission::waitLimit).size(), 1u);
  EXPECT_EQ(admission.waitingCount(), 0u);
}

TEST(Admission, TheGraceWakesTheSessionOnlyWhileASyncedNewcomerWaits) {
  Places places;
  places.emplace(1, participant(1, start, false));
  Admission admission;
  admission.keepWaiting(participant(2, start, false));
  EXPECT_EQ(admission.nextWake(places), start + Admission::waitLimit);
  EXPECT_EQ(admission.nextToSeat(), nullptr);
  admission.keepWaiting(participant(3, start + 1s, true));
  // The wake is counted from the seated participant's joining at start, not from the synced
  // newcomer's a second later, and it replaces the later end of peer 2's wait.
  EXPECT_EQ(admission.nextWake(places), start + Admission::syncGrace);
  ASSERT_NE(admission.nextToSeat(), nullptr);
  // Unlike nextToSeat, which only looks, this removes the entry. Peer 3 goes ahead of peer 2,
  // which came first but has not synced.
  EXPECT_EQ(admission.takeNextToSeat().name, "peer 3");
  EXPECT_EQ(admission.waitingCount(), 1u);
}

// Peer 0 and the loop's unsynced peers fill the waiting list exactly, so the loop pushes nobody
// out and the next newcomer is the first over the cap. All share one joining time, so order of
// arrival decides that peer 1 is the oldest.
TEST(Admission, AFloodOfNewcomersPushesOutTheOldestUnsyncedAndKeepsASyncedOnesTurn) {
  Admission admission;
  admission.keepWaiting(participant(0, start, true));
  for (std::uint16_t n = 1; n < Admission::maxWaiting; ++n) {
    EXPECT_FALSE(admission.keepWaiting(participant(n, start, false)));
  }
  const std::optional<Participant> out = admission.keepWaiting(participant(1000, start, false));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->name, "peer 1");
  EXPECT_EQ(admission.waitingCount(), Admission::maxWaiting);
  ASSERT_NE(admission.nextToSeat(), nullptr);
  EXPECT_EQ(admission.nextToSeat()->name, "peer 0");
}

TEST(Admission, WhenEveryNewcomerHasSyncedTheOldestIsPushedOut) {
  Admission admission;
  for (std::uint16_t n = 0; n < Admission::maxWaiting; ++n) {
    admission.keepWaiting(participant(n, start, true));
  }
  // Being synced protects an entry only while an unsynced one can go instead; here the newcomer is
  // still taken in, at peer 0's cost.
  const std::optional<Participant> out = admission.keepWaiting(participant(1000, start, true));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->name, "peer 0");
}

TEST(Admission, HalfJoinedPeersAreCappedAndCompletedOnlyByTheirOwnInvitation) {
  Admission admission;
  // The <= makes one entry more than the cap, which costs peer 0 its place.
  for (std::uint16_t n = 0; n <= Admission::maxHalfJoined; ++n) {
    admission.keepHalfJoined(HalfJoined{"peer", n, n, from(n), start});
  }
  EXPECT_EQ(admission.halfJoinedCount(), Admission::maxHalfJoined);
  EXPECT_FALSE(admission.completeHalfJoined(Address{from(0).ip, 5005}, 0, 0)) << "the oldest was pushed out";
  EXPECT_FALSE(admission.completeHalfJoined(Address{from(1).ip, 5005}, 1, 2)) << "another token";
  EXPECT_FALSE(admission.completeHalfJoined(Address{from(2).ip, 5005}, 1, 1)) << "another host";
  // The invitation was kept with port 5004 and is completed from 5005, so the host has to match
  // but not the port. The two refusals before it left the entry in place.
  EXPECT_TRUE(admission.completeHalfJoined(Address{from(1).ip, 5005}, 1, 1));
  EXPECT_EQ(admission.halfJoinedCount(), Admission::maxHalfJoined - 1);
  // What remains all began at start, so reaching the limit exactly clears it in one call.
  admission.expireHalfJoined(start + Admission::halfJoinLimit);
  EXPECT_EQ(admission.halfJoinedCount(), 0u);
}

} // namespace
} // namespace skrivotest
