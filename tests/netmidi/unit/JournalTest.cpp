#include "netmidi/Journal.h"

#include "PacketText.h"

#include <gtest/gtest.h>

#include <array>
#include <random>

namespace skrivotest {
namespace {

using namespace netmidi;

TEST(JournalWriter, CodesControllersAndNotesWithTheirSingleLossBits) {
  struct Case {
    const char* what;
    std::vector<Bytes> commands; // sent in packet 100
    Sequence next;
    const char* journal;
  };
  const Case cases[] = {
      // S clear: the entry changed in the packet just before.
      {"a digit, next packet", {{0xb0, 0x41, 0x35}}, 101, "20 0064 00 06 40 00 41 35"},
      {"a digit, a packet later", {{0xb0, 0x41, 0x35}}, 102, "a0 0064 80 06 40 80 c1 35"},
      // Chapter N: one note log (Y set), note 0x5b off in the bitfield's octet 11.
      {"a note on and a note off", {{0x90, 0x5e, 0x7f}, {0x80, 0x5b, 0x00}}, 101, "20 0064 00 08 08 01 bb 5e ff 10"},
      {"NoteOn velocity 0 is a NoteOff", {{0x91, 0x40, 0x00}}, 101, "20 0064 08 06 08 00 88 80"},
      {"channel mode messages are not logged", {{0xb0, 0x7b, 0x00}}, 101, ""},
  };
  for (const Case& c : cases) {
    JournalWriter writer;
    writer.record(100, c.commands);
    EXPECT_EQ(writer.encode(c.next), bytes(c.journal)) << c.what;
    const auto parsed = parseJournal(writer.encode(c.next));
    EXPECT_EQ(parsed.has_value(), std::string_view(c.journal).size() > 0) << c.what;
  }
}

TEST(JournalWriter, FeedbackTrimsTheHistory) {
  JournalWriter writer;
  writer.record(65535, {{0xb0, 0x41, 0x31}});
  writer.record(65536, {{0xb0, 0x42, 0x32}}); // 0 on the wire
  writer.acknowledge(65535);
  const auto journal = parseJournal(writer.encode(65537));
  ASSERT_TRUE(journal);
  EXPECT_EQ(journal->checkpoint, 0);
  ASSERT_EQ(journal->channels.size(), 1u);
  ASSERT_EQ(journal->channels[0].controllers.size(), 1u);
  EXPECT_EQ(journal->channels[0].controllers[0].number, 0x42);
  writer.acknowledge(0);
  EXPECT_TRUE(writer.encode(65537).empty());
  writer.record(65537, {{0xb0, 0x43, 0x33}});
  writer.acknowledge(40000); // not sent yet: ignored
  EXPECT_FALSE(writer.encode(65538).empty());
}

TEST(JournalReader, ForeignChaptersAreSkipped) {
  // A system journal (length 4), then channel 2 with chapters P, C, W and N.
  const auto journal =
      parseJournal(bytes("60 0010  0004 0000  10 0f d8  000000  00 07 09  0000  01 f0 40 7f"));
  ASSERT_TRUE(journal);
  ASSERT_EQ(journal->channels.size(), 1u);
  const auto& channel = journal->channels[0];
  EXPECT_EQ(channel.channel, 2);
  ASSERT_EQ(channel.controllers.size(), 1u);
  EXPECT_EQ(channel.controllers[0].number, 7);
  ASSERT_EQ(channel.notes.size(), 1u);
  EXPECT_EQ(channel.notes[0].note, 0x40);
}

TEST(JournalReader, MalformedJournalsGiveNothing) {
  const char* cases[] = {
      "",
      "20 00",
      "20 0010 00 02 40",           // channel length below its header
      "20 0010 00 09 40 05 41 35",  // channel longer than the journal
      "20 0010 00 05 40 01 41",     // chapter C cut
      "60 0010 0001",               // system journal length below its header
      "21 0010 00 06 40 00 41 35",  // two channels announced, one present
  };
  for (const char* text : cases) {
    EXPECT_FALSE(parseJournal(bytes(text))) << text;
  }
}

// What a receiver should know: the controllers' values and the notes sounding.
struct Model {
  std::array<int, 128> controllers;
  std::array<int, 128> notes{}; // velocity of a note that is on, else 0
  int noteOns = 0;
  Model() { controllers.fill(-1); }
  void apply(const Bytes& command) {
    if ((command[0] & 0xf0) == 0xb0) {
      controllers[command[1]] = command[2];
    } else if ((command[0] & 0xf0) == 0x90 && command[2] != 0) {
      notes[command[1]] = command[2];
      ++noteOns;
    } else if ((command[0] & 0xf0) == 0x80 || (command[0] & 0xf0) == 0x90) {
      notes[command[1]] = 0;
    }
  }
};

// Sends `packets` packets of timecode digits and notes, dropping those that
// `lost` picks, with feedback every `feedbackEvery` packets received; after
// every packet that arrives the receiver must know what the sender sent.
void checkRecovery(const std::function<bool(int)>& lost, int feedbackEvery, bool countNotes) {
  std::mt19937 random(7);
  JournalWriter writer;
  StreamReceiver receiver;
  Model sent;
  Model got;
  const Sequence first = 65500; // wraps on the way
  for (int i = 0; i < 400; ++i) {
    std::vector<Bytes> commands;
    for (std::uint8_t digit = 0; digit < 8; ++digit) {
      if (random() % 3 == 0) {
        commands.push_back({0xb0, static_cast<std::uint8_t>(0x41 + digit), static_cast<std::uint8_t>(0x30 + random() % 10)});
      }
    }
    if (random() % 4 == 0) {
      // The tablet's commands: NoteOn again and again on the same notes, now and then
      // with another velocity.
      commands.push_back({0x90, static_cast<std::uint8_t>(0x5b + random() % 4),
                          static_cast<std::uint8_t>(random() % 5 == 0 ? 0x40 + random() % 0x3f : 0x7f)});
    }
    if (random() % 9 == 0) {
      commands.push_back({0x80, static_cast<std::uint8_t>(0x5b + random() % 4), 0x00});
    }
    const Sequence sequence = first + static_cast<Sequence>(i);
    const Bytes journal = writer.encode(sequence);
    writer.record(sequence, commands);
    for (const Bytes& command : commands) {
      sent.apply(command);
    }
    if (lost(i)) {
      continue;
    }
    const auto result = receiver.receive(static_cast<std::uint16_t>(sequence), commands, journal);
    for (const Bytes& command : result.repaired) {
      got.apply(command);
    }
    for (const Bytes& command : result.delivered) {
      got.apply(command);
    }
    ASSERT_EQ(got.controllers, sent.controllers) << "after packet " << i;
    ASSERT_EQ(got.notes, sent.notes) << "after packet " << i;
    if (countNotes) {
      ASSERT_EQ(got.noteOns, sent.noteOns) << "after packet " << i;
    }
    if (feedbackEvery > 0 && i % feedbackEvery == 0) {
      writer.acknowledge(*receiver.highest());
    }
  }
}

TEST(JournalRecovery, SinglePacketLossesLoseNothing) {
  checkRecovery([](int i) { return i % 10 == 5; }, 4, true);
}

TEST(JournalRecovery, BurstsRestoreEveryValueAndNoteState) {
  checkRecovery([](int i) { return i % 13 >= 9; }, 5, false);
}

TEST(JournalRecovery, WithoutFeedbackTheWholeHistoryRecovers) {
  checkRecovery([](int i) { return i % 17 >= 14; }, 0, false);
}

TEST(JournalRecovery, LateAndDuplicatePacketsAreDropped) {
  StreamReceiver receiver;
  receiver.receive(10, {{0x90, 0x5e, 0x7f}}, {});
  EXPECT_TRUE(receiver.receive(10, {{0x90, 0x5e, 0x7f}}, {}).late);
  EXPECT_TRUE(receiver.receive(9, {{0x90, 0x5e, 0x7f}}, {}).late);
  EXPECT_FALSE(receiver.receive(11, {{0x90, 0x5e, 0x7f}}, {}).late);
  EXPECT_EQ(receiver.highest(), 11);
}

} // namespace
} // namespace skrivotest
