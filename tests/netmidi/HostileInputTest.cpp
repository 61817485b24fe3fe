// skrivo-netmidi against participants of the test's own making that send what no good peer
// would: invitations that never complete, and MIDI that is not well formed.
#include "NetmidiTestSupport.h"
#include "RawParticipant.h"
#include "RtpMidiPeer.h"

#include <netinet/in.h>

namespace skrivotest {
namespace {

using testservices::RtpMidiPeer;

class HostileInputTest : public NetmidiTest {};

// Sixteen control invitations from sixteen addresses, none followed by a data invitation: they
// are answered, yet a real peer that comes next joins at once instead of hearing NO.
TEST_F(HostileInputTest, SixteenHalfJoinedInvitationsThenARealPeerJoinsAtOnce) {
  const auto service = startService({"--name", "Host"});
  std::vector<std::unique_ptr<RawParticipant>> halfJoined;
  for (std::uint32_t host = 0; host < 16; ++host) {
    halfJoined.push_back(std::make_unique<RawParticipant>(0x7f000010 + host, "half", 0x1000 + host));
    ASSERT_TRUE(halfJoined.back()->inviteControl(service->port())) << service->log();
  }
  RtpMidiPeer peer("Tablet");
  peer.invite(service->port());
  ASSERT_TRUE(peer.waitFor("connected Host")) << peer.transcript() << service->log();
  EXPECT_TRUE(service->waitForLog("joined: \"Tablet\"")) << service->log();
  EXPECT_EQ(service->log().find("refused:"), std::string::npos) << service->log();
}

// Each case's packets, then a program change that marks its end on the JACK side.
TEST_F(HostileInputTest, OnlyWellFormedMidiReachesJack) {
  struct Case {
    const char* what;
    std::vector<Bytes> packets;
    std::vector<Bytes> atJack;
  };
  const Case cases[] = {
      {"real time inside a SysEx comes on its own", {{0x05, 0xf0, 0x7d, 0xf8, 0x01, 0xf7}}, {{0xf8}, {0xf0, 0x7d, 0x01, 0xf7}}},
      {"a SysEx cut by a status byte", {{0x05, 0xf0, 0x7d, 0x90, 0x3c, 0xf7}}, {}},
      {"undefined status bytes", {{0x09, 0xf4, 0x00, 0xf5, 0x00, 0xf9, 0x00, 0xfd, 0x00, 0xf8}}, {{0xf8}}},
      {"a malformed packet changes no running status",
       {{0x03, 0x90, 0x40, 0x10}, {0x05, 0xb0, 0x41, 0x35, 0x00, 0x90}, {0x12, 0x42, 0x32}},
       {{0x90, 0x40, 0x10}, {0x90, 0x42, 0x32}}},
  };
  const auto service = startService({"--name", "Host"});
  RawParticipant raw(0x7f000002, "Raw", 0xabcdef01);
  ASSERT_TRUE(raw.join(service->port())) << service->log();
  wireProbeTo("Host", "Raw");
  std::size_t seen = 0;
  for (std::uint8_t index = 0; index < std::size(cases); ++index) {
    const Case& c = cases[index];
    for (const Bytes& packet : c.packets) {
      raw.sendMidi(packet);
    }
    raw.sendMidi({0x02, 0xcf, index});
    const auto events = bytesOf(probe_.waitForReceived(seen + c.atJack.size() + 1, 5s));
    ASSERT_FALSE(events.empty()) << c.what << "; the JACK server missed " << probe_.missedCycles() << " cycles\n"
                                 << service->log();
    std::vector<Bytes> got(events.begin() + static_cast<std::ptrdiff_t>(std::min(seen, events.size())), events.end());
    seen = events.size();
    ASSERT_FALSE(got.empty()) << c.what;
    EXPECT_EQ(got.back(), (Bytes{0xcf, index})) << c.what;
    got.pop_back();
    EXPECT_EQ(got, c.atJack) << c.what;
  }
  EXPECT_TRUE(service->waitForLog("dropped from \"Raw\": SysEx cut by a status byte", 0ms)) << service->log();
  EXPECT_TRUE(service->waitForLog("dropped from \"Raw\": undefined status byte", 0ms)) << service->log();
  EXPECT_TRUE(service->waitForLog("dropped from \"Raw\": malformed packet", 0ms)) << service->log();
}

} // namespace
} // namespace skrivotest
