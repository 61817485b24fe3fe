#include "netmidi/ControlPacket.h"

#include "PacketText.h"

#include <gtest/gtest.h>

namespace skrivotest {
namespace {

using namespace netmidi;

TEST(ControlPacket, InvitationWithNameReadsEveryField) {
  const auto packet = parseControl(bytes("ffff 494e 00000002 11223344 aabbccdd 536b7269766f 00"));
  ASSERT_TRUE(packet);
  const auto& in = std::get<SessionPacket>(*packet);
  EXPECT_EQ(in.command, Command::invitation);
  EXPECT_EQ(in.version, 2u);
  EXPECT_EQ(in.token, 0x11223344u);
  EXPECT_EQ(in.ssrc, 0xaabbccddu);
  EXPECT_EQ(in.name, "Skrivo");
}

TEST(ControlPacket, NameWithoutItsNulEndsWithThePacket) {
  const auto packet = parseControl(bytes("ffff 4f4b 00000002 00000001 00000002 4142"));
  ASSERT_TRUE(packet);
  EXPECT_EQ(std::get<SessionPacket>(*packet).name, "AB");
}

TEST(ControlPacket, ClockSyncAndFeedbackRead) {
  const auto ck = parseControl(bytes("ffff 434b 01020304 01 000000 0000000000000010 0000000000000020 0000000000000000"));
  ASSERT_TRUE(ck);
  const auto& sync = std::get<ClockSync>(*ck);
  EXPECT_EQ(sync.ssrc, 0x01020304u);
  EXPECT_EQ(sync.count, 1);
  EXPECT_EQ(sync.timestamps[0], 0x10u);
  EXPECT_EQ(sync.timestamps[1], 0x20u);

  const auto rs = parseControl(bytes("ffff 5253 01020304 1234 0000"));
  ASSERT_TRUE(rs);
  EXPECT_EQ(std::get<ReceiverFeedback>(*rs).sequence, 0x1234);
}

TEST(ControlPacket, EveryKindSurvivesARoundTrip) {
  const ControlPacket packets[] = {
      SessionPacket{Command::invitation, 2, 7, 9, "Studio"},
      SessionPacket{Command::endSession, 2, 7, 9, ""},
      ClockSync{5, 2, {1, 2, 3}},
      ReceiverFeedback{5, 65535},
  };
  for (const ControlPacket& packet : packets) {
    const Bytes wire = serialize(packet);
    EXPECT_TRUE(looksLikeControl(wire));
    const auto back = parseControl(wire);
    ASSERT_TRUE(back);
    EXPECT_EQ(serialize(*back), wire);
  }
}

TEST(ControlPacket, MalformedPacketsGiveNothing) {
  const char* cases[] = {
      "",
      "ffff",
      "fffe 494e 00000002 00000001 00000002",             // bad signature
      "ffff 494e 00000002 00000001 0000",                 // cut in the SSRC
      "ffff 5858 00000002 00000001 00000002",             // unknown command
      "ffff 434b 01020304 03 000000" "0000000000000000" "0000000000000000" "0000000000000000", // count 3
      "ffff 434b 01020304 00 000000 0000000000000010",    // cut timestamps
      "ffff 5253 01020304 12",                            // cut sequence
  };
  for (const char* text : cases) {
    EXPECT_FALSE(parseControl(bytes(text))) << text;
  }
}

TEST(ControlPacket, LongNamesAreCut) {
  SessionPacket in{Command::invitation, 2, 1, 1, std::string(400, 'x')};
  const auto back = parseControl(serialize(in));
  ASSERT_TRUE(back);
  EXPECT_EQ(std::get<SessionPacket>(*back).name.size(), maxNameBytes);
}

} // namespace
} // namespace skrivotest
