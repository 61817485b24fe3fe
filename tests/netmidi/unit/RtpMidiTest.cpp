#include "netmidi/RtpMidi.h"

#include "PacketText.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace skrivotest {
namespace {

using namespace netmidi;

// RTP header: version 2, payload type 0x61, sequence 0x0102, timestamp 0x10, SSRC 0xaabbccdd.
constexpr const char* header = "80 61 0102 00000010 aabbccdd ";

struct ListCase {
  const char* what;
  const char* section; // command section after the header
  std::vector<Bytes> commands;
};

TEST(RtpMidi, CommandSectionsRead) {
  const ListCase cases[] = {
      {"one note", "03 905e7f", {{0x90, 0x5e, 0x7f}}},
      {"running status after a delta", "06 b04135 00 4232", {{0xb0, 0x41, 0x35}, {0xb0, 0x42, 0x32}}},
      {"Z: a delta before the first", "25 8100 905e7f", {{0x90, 0x5e, 0x7f}}},
      {"four-byte delta", "0a 905e7f ffffff7f 805e00", {{0x90, 0x5e, 0x7f}, {0x80, 0x5e, 0x00}}},
      {"program change has one data byte", "05 c005 00 d040", {{0xc0, 0x05}, {0xd0, 0x40}}},
      {"real time keeps running status", "08 904010 00 f8 00 4110",
       {{0x90, 0x40, 0x10}, {0xf8}, {0x90, 0x41, 0x10}}},
      {"a whole SysEx", "05 f07e0109f7", {{0xf0, 0x7e, 0x01, 0x09, 0xf7}}},
      {"empty list", "00", {}},
  };
  for (const ListCase& c : cases) {
    const auto packet = parseRtpMidi(bytes(std::string(header) + c.section), 0);
    ASSERT_TRUE(packet) << c.what;
    EXPECT_EQ(packet->header.sequence, 0x0102) << c.what;
    EXPECT_EQ(packet->header.ssrc, 0xaabbccddu) << c.what;
    EXPECT_EQ(packet->commands, c.commands) << c.what;
    EXPECT_EQ(packet->dropped, DropCounts{}) << c.what;
    EXPECT_TRUE(packet->journal.empty()) << c.what;
  }
}

// A command section of one SysEx of `dataBytes` bytes between F0 and F7, then a program change.
std::string sysExThenProgram(std::size_t dataBytes) {
  char length[8];
  std::snprintf(length, sizeof length, "8%03zx ", dataBytes + 2 + 3);
  return length + ("f0" + std::string(2 * dataBytes, '1') + "f7") + " 00 c001";
}

// MIDI that is not well formed never comes out of a packet; the rest of the
// packet still does, and each kind of drop is counted.
TEST(RtpMidi, OnlyWellFormedMidiComesOut) {
  struct Case {
    const char* what;
    std::string section;
    std::vector<Bytes> commands;
    DropCounts dropped; // undefined, interrupted SysEx, segment, oversized
  };
  const Bytes longest = [] {
    Bytes sysEx(maxSysExBytes, 0x11);
    sysEx.front() = 0xf0;
    sysEx.back() = 0xf7;
    return sysEx;
  }();
  const Case cases[] = {
      {"real time inside a SysEx comes on its own, first", "05 f07df801f7", {{0xf8}, {0xf0, 0x7d, 0x01, 0xf7}}, {}},
      {"a SysEx cut by a status byte", "08 f07d903cf7 00 c001", {{0xc0, 0x01}}, {0, 1, 0, 0}},
      {"a SysEx segment", "07 f07e01f0 00 c001", {{0xc0, 0x01}}, {0, 0, 1, 0}},
      {"a later segment, cancelled", "07 f77e01f4 00 c001", {{0xc0, 0x01}}, {0, 0, 1, 0}},
      {"F4, ending running status", "08 904010 00 f4 00 c001", {{0x90, 0x40, 0x10}, {0xc0, 0x01}}, {1, 0, 0, 0}},
      {"F5", "04 f5 00 c001", {{0xc0, 0x01}}, {1, 0, 0, 0}},
      {"F9 keeps running status", "08 904010 00 f9 00 4110", {{0x90, 0x40, 0x10}, {0x90, 0x41, 0x10}}, {1, 0, 0, 0}},
      {"FD", "04 fd 00 c001", {{0xc0, 0x01}}, {1, 0, 0, 0}},
      {"FD inside a SysEx", "05 f07dfd01f7", {{0xf0, 0x7d, 0x01, 0xf7}}, {1, 0, 0, 0}},
      {"the longest SysEx kept", sysExThenProgram(maxSysExBytes - 2), {longest, {0xc0, 0x01}}, {}},
      {"a SysEx one byte longer", sysExThenProgram(maxSysExBytes - 1), {{0xc0, 0x01}}, {0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    const auto packet = parseRtpMidi(bytes(std::string(header) + c.section), 0);
    ASSERT_TRUE(packet) << c.what;
    EXPECT_EQ(packet->commands, c.commands) << c.what;
    EXPECT_EQ(packet->dropped, c.dropped) << c.what;
  }
}

TEST(RtpMidi, PhantomStatusRunsOnFromThePreviousPacket) {
  const auto first = parseRtpMidi(bytes(std::string(header) + "03 b04135"), 0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->runningStatus, 0xb0);
  const auto next = parseRtpMidi(bytes(std::string(header) + "12 4232"), first->runningStatus);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->commands, (std::vector<Bytes>{{0xb0, 0x42, 0x32}}));
  // Without P the status does not carry over; a SysEx ends it.
  EXPECT_FALSE(parseRtpMidi(bytes(std::string(header) + "02 4232"), 0xb0));
  EXPECT_EQ(parseRtpMidi(bytes(std::string(header) + "13 f001f7"), 0xb0)->runningStatus, 0);
}

TEST(RtpMidi, MalformedPacketsGiveNothing) {
  const char* cases[] = {
      "80 61 0102",                               // short header
      "90 61 0102 00000010 aabbccdd 03 905e7f",   // extension bit
      "80 60 0102 00000010 aabbccdd 03 905e7f",   // other payload type
      "80 61 0102 00000010 aabbccdd 04 905e7f",   // length past the end
      "80 61 0102 00000010 aabbccdd 02 905e",     // data bytes missing
      "80 61 0102 00000010 aabbccdd 02 5e7f",     // no status to run on
      "80 61 0102 00000010 aabbccdd 07 905e7f ffffffff", // five-byte delta
      "80 61 0102 00000010 aabbccdd 43 905e7f",   // journal bit, no journal
      "80 61 0102 00000010 aabbccdd 8f",          // long length cut
      "80 61 0102 00000010 aabbccdd 08 904010 00 f4 00 4110", // F4 ended running status
      "80 61 0102 00000010 aabbccdd 04 f07df801",  // SysEx without its end
  };
  for (const char* text : cases) {
    EXPECT_FALSE(parseRtpMidi(bytes(text), 0)) << text;
  }
}

TEST(RtpMidi, BuiltPacketsReadBackWithTheirJournal) {
  std::vector<Bytes> commands;
  for (std::uint8_t i = 0; i < 8; ++i) {
    commands.push_back({0xb0, static_cast<std::uint8_t>(0x41 + i), 0x30});
  }
  const Bytes journal = bytes("a0 0102 ...");
  const Bytes wire = buildRtpMidi({7, 99, 0x11223344}, commands, journal);
  EXPECT_EQ(wire[12] & 0xc0, 0xc0) << "B for a list longer than 15 bytes, and J";
  const auto packet = parseRtpMidi(wire, 0);
  ASSERT_TRUE(packet);
  EXPECT_EQ(packet->commands, commands);
  EXPECT_EQ(Bytes(packet->journal.begin(), packet->journal.end()), journal);
}

TEST(RtpMidi, LongStreamsSplitIntoPacketsThatFit) {
  const std::vector<Bytes> commands(1000, Bytes{0x90, 0x40, 0x7f});
  const auto packets = splitForPackets(commands);
  std::size_t total = 0;
  for (const auto& part : packets) {
    std::size_t size = 0;
    for (const Bytes& command : part) {
      size += command.size() + 1;
    }
    EXPECT_LE(size, maxCommandBytes);
    total += part.size();
  }
  EXPECT_EQ(total, commands.size());
  EXPECT_GT(packets.size(), 1u);
}

} // namespace
} // namespace skrivotest
