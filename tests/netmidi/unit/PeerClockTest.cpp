// One participant's clock sync on simulated time: answering, asking, and what counts as a
// completed exchange.
#include "netmidi/PeerClock.h"

#include "SimulatedPeer.h"

#include <gtest/gtest.h>

namespace skrivotest {
namespace {

using namespace netmidi;
using namespace std::chrono_literals;
using simulated::start;

TEST(PeerClock, AsResponderTheExchangeCompletesOnlyWhenThePeerReturnsOurTime) {
  struct Case {
    const char* what;
    std::uint64_t returned; // the time the peer's third message says was ours
    bool completed;
  };
  const Case cases[] = {{"our time back", 500, true}, {"a time we never sent", 499, false}};
  for (const Case& c : cases) {
    PeerClock clock(start);
    const auto first = clock.take(ClockSync{simulated::peerSsrc, 0, {7, 0, 0}}, simulated::ourSsrc, 500, start + 1s);
    ASSERT_TRUE(first.answer) << c.what;
    EXPECT_EQ(first.answer->count, 1) << c.what;
    EXPECT_EQ(first.answer->ssrc, simulated::ourSsrc) << c.what;
    EXPECT_EQ(first.answer->timestamps, (std::array<std::uint64_t, 3>{7, 500, 0})) << c.what;
    EXPECT_FALSE(first.completed) << c.what;
    const auto third = clock.take(ClockSync{simulated::peerSsrc, 2, {7, c.returned, 9}}, simulated::ourSsrc, 510, start + 2s);
    EXPECT_FALSE(third.answer) << c.what << ": the third message is not answered";
    EXPECT_EQ(third.completed, c.completed) << c.what;
    EXPECT_EQ(clock.synced(), c.completed) << c.what;
    EXPECT_EQ(clock.lastHeard(), start + 2s) << c.what;
  }
}

TEST(PeerClock, AsInviterItAsksTwiceASecondAndNoticesAMissedAnswer) {
  PeerClock clock(start);
  const auto first = clock.ask(simulated::ourSsrc, 100, start);
  ASSERT_TRUE(first.request);
  EXPECT_EQ(first.request->count, 0);
  EXPECT_EQ(first.request->timestamps[0], 100u);
  EXPECT_FALSE(first.missed);
  EXPECT_EQ(clock.nextAsk(), start + PeerClock::answerLimit);
  // The answer comes: we reply, and the exchange is complete.
  const auto answer = clock.take(ClockSync{simulated::peerSsrc, 1, {100, 300, 0}}, simulated::ourSsrc, 102, start + 2ms);
  EXPECT_TRUE(answer.answeredOurs);
  ASSERT_TRUE(answer.answer);
  EXPECT_EQ(answer.answer->count, 2);
  EXPECT_EQ(answer.answer->timestamps[2], 102u);
  EXPECT_TRUE(answer.completed);
  EXPECT_EQ(clock.nextAsk(), start + PeerClock::askInterval);
  // Nothing is due before the next request; that one goes unanswered.
  EXPECT_FALSE(clock.ask(simulated::ourSsrc, 200, start + 400ms).request);
  EXPECT_TRUE(clock.ask(simulated::ourSsrc, 500, start + 500ms).request);
  EXPECT_FALSE(clock.ask(simulated::ourSsrc, 700, start + 700ms).missed);
  const auto late = clock.ask(simulated::ourSsrc, 750, start + 750ms);
  EXPECT_TRUE(late.missed);
  EXPECT_FALSE(late.request);
  EXPECT_TRUE(clock.synced()) << "a missed answer does not undo a completed exchange";
}

TEST(PeerClock, JoiningAgainAsksAtOnceAndRestartsTheSilence) {
  PeerClock clock(start);
  clock.ask(simulated::ourSsrc, 0, start);
  clock.joined(start + 100ms);
  EXPECT_EQ(clock.lastHeard(), start + 100ms);
  EXPECT_TRUE(clock.ask(simulated::ourSsrc, 1, start + 100ms).request);
  clock.heard(start + 5s);
  EXPECT_EQ(clock.lastHeard(), start + 5s);
}

} // namespace
} // namespace skrivotest
