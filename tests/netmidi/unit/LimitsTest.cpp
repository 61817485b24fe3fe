// What peers may make the session do, on simulated time: invitations per address, and the
// lines they can cause.
#include "netmidi/Limits.h"

#include "SimulatedPeer.h"

#include <gtest/gtest.h>

namespace skrivotest {
namespace {

using namespace netmidi;
using namespace std::chrono_literals;
using simulated::start;

class LinesLog : public Log {
public:
  std::vector<std::string> lines;

protected:
  void emit(std::string_view line) override { lines.emplace_back(line); }
};

TEST(InvitationRate, EachAddressHasABurstOfTenThenOneASecond) {
  InvitationRate rate;
  std::vector<InvitationRate::Verdict> verdicts;
  for (int i = 0; i < 12; ++i) {
    verdicts.push_back(rate.check(1, start));
  }
  using Verdict = InvitationRate::Verdict;
  std::vector<Verdict> expected(10, Verdict::take);
  expected.push_back(Verdict::dropFirst);
  expected.push_back(Verdict::drop);
  EXPECT_EQ(verdicts, expected);
  EXPECT_EQ(rate.check(2, start), Verdict::take) << "another address has its own";
  EXPECT_EQ(rate.check(1, start + 1s), Verdict::take);
  EXPECT_EQ(rate.check(1, start + 1s), Verdict::drop) << "still the same run";
}

// A flood from more addresses than are remembered costs no more memory: when none is back to a
// full burst, everyone starts afresh.
TEST(InvitationRate, MoreAddressesThanRememberedStartAfresh) {
  InvitationRate rate;
  for (std::uint32_t ip = 0; ip < InvitationRate::maxAddresses; ++ip) {
    for (int i = 0; i <= InvitationRate::burst; ++i) {
      rate.check(ip, start);
    }
  }
  EXPECT_EQ(rate.check(0, start), InvitationRate::Verdict::drop);
  EXPECT_EQ(rate.check(5000, start + 1ms), InvitationRate::Verdict::take);
  EXPECT_EQ(rate.check(0, start + 1ms), InvitationRate::Verdict::take) << "forgotten, so a full burst again";
}

TEST(LineBudget, ABurstOfTwentyThenOneASecondWithTheCountOfThoseLeftOut) {
  LinesLog log;
  LineBudget budget(log, "refused: ", start);
  int logged = 0;
  for (int i = 0; i < 25; ++i) {
    logged += budget.log("line " + std::to_string(i), start) ? 1 : 0;
  }
  EXPECT_EQ(logged, 20);
  EXPECT_TRUE(budget.log("later", start + 1s));
  ASSERT_EQ(log.lines.size(), 22u);
  EXPECT_EQ(log.lines[20], "refused: 5 more not logged");
  EXPECT_EQ(log.lines[21], "refused: later");
}

} // namespace
} // namespace skrivotest
