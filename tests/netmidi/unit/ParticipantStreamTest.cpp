// One participant's streams on simulated time: what goes out (journal, guards), what comes
// in (order, gaps, feedback), with no session around them.
#include "netmidi/ParticipantStream.h"

#include "netmidi/ControlPacket.h"

#include "SimulatedPeer.h"

#include <gtest/gtest.h>

namespace skrivotest {
namespace {

using namespace netmidi;
using namespace std::chrono_literals;
using simulated::start;

class QuietLog : public Log {
protected:
  void emit(std::string_view) override {}
};

ParticipantStream streamWith(bool journal, Log& log) {
  return ParticipantStream({simulated::ourSsrc, journal, start}, "Skrivo", simulated::peerSsrc, 100, log);
}

Bytes fromPeer(std::uint16_t sequence, const Bytes& command, ByteView journal = {}) {
  return buildRtpMidi({sequence, 0, simulated::peerSsrc}, {command}, journal);
}

TEST(ParticipantStream, SentMidiCarriesTheJournalAndGuardPacketsFollowUntilAcknowledged) {
  QuietLog log;
  ParticipantStream stream = streamWith(true, log);
  const auto datagrams = stream.send({{0xb0, 0x41, 0x31}}, start);
  ASSERT_EQ(datagrams.size(), 1u);
  const auto header = parseRtpHeader(datagrams[0]);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->sequence, 100);
  EXPECT_EQ(header->ssrc, simulated::ourSsrc);
  // Guards at 10 and then 40 ms after: the first packet's journal is not confirmed yet.
  EXPECT_TRUE(stream.tick(start + 9ms).data.empty());
  EXPECT_EQ(stream.tick(start + 10ms).data.size(), 1u);
  EXPECT_EQ(stream.nextWake(), start + 50ms);
  EXPECT_EQ(stream.tick(start + 50ms).data.size(), 1u);
  // Feedback confirms everything: no more guards.
  stream.acknowledge(102);
  EXPECT_TRUE(stream.tick(start + 210ms).data.empty());
  EXPECT_EQ(stream.nextWake(), Clock::time_point::max());
}

TEST(ParticipantStream, WithTheJournalOffNothingFollowsTheMidi) {
  QuietLog log;
  ParticipantStream stream = streamWith(false, log);
  const auto datagrams = stream.send({{0xb0, 0x41, 0x31}}, start);
  ASSERT_EQ(datagrams.size(), 1u);
  EXPECT_EQ(datagrams[0][12] & 0x40, 0) << "J set";
  EXPECT_TRUE(stream.tick(start + 1s).data.empty());
}

TEST(ParticipantStream, AGapWithoutAJournalWaitsForItsPacketOrTheWindow) {
  QuietLog log;
  ParticipantStream stream = streamWith(true, log);
  EXPECT_EQ(stream.receive(fromPeer(1, {0x90, 0x40, 0x10}), start), (std::vector<Bytes>{{0x90, 0x40, 0x10}}));
  EXPECT_TRUE(stream.receive(fromPeer(3, {0x90, 0x42, 0x10}), start + 1ms).empty()) << "held for the gap";
  EXPECT_EQ(stream.receive(fromPeer(2, {0x90, 0x41, 0x10}), start + 5ms),
            (std::vector<Bytes>{{0x90, 0x41, 0x10}, {0x90, 0x42, 0x10}}));
  // A gap that nothing fills: what follows it plays when the window ends.
  EXPECT_TRUE(stream.receive(fromPeer(5, {0x90, 0x44, 0x10}), start + 10ms).empty());
  EXPECT_TRUE(stream.tick(start + 10ms).feedback) << "feedback is due at once";
  EXPECT_EQ(stream.nextWake(), start + 10ms + ReorderWindow::window);
  EXPECT_TRUE(stream.tick(start + 49ms).commands.empty());
  EXPECT_EQ(stream.tick(start + 50ms).commands, (std::vector<Bytes>{{0x90, 0x44, 0x10}}));
  EXPECT_TRUE(stream.receive(fromPeer(4, {0x90, 0x43, 0x10}), start + 60ms).empty()) << "too late now";
}

TEST(ParticipantStream, FeedbackNamesTheHighestPacketPlayedOnceASecond) {
  QuietLog log;
  ParticipantStream stream = streamWith(true, log);
  stream.receive(fromPeer(7, {0x90, 0x40, 0x10}), start);
  const auto due = stream.tick(start);
  ASSERT_TRUE(due.feedback);
  const auto feedback = parseControl(*due.feedback);
  ASSERT_TRUE(feedback);
  EXPECT_EQ(std::get<ReceiverFeedback>(*feedback).sequence, 7);
  EXPECT_EQ(std::get<ReceiverFeedback>(*feedback).ssrc, simulated::ourSsrc);
  stream.receive(fromPeer(8, {0x90, 0x41, 0x10}), start + 100ms);
  EXPECT_FALSE(stream.tick(start + 500ms).feedback);
  EXPECT_TRUE(stream.tick(start + 1s).feedback);
  EXPECT_FALSE(stream.tick(start + 3s).feedback) << "nothing new arrived";
}

TEST(ParticipantStream, APeerThatNumbersAfreshIsPlayedAfterRestartReceiving) {
  QuietLog log;
  ParticipantStream stream = streamWith(true, log);
  stream.receive(fromPeer(500, {0x90, 0x40, 0x10}), start);
  stream.restartReceiving();
  EXPECT_EQ(stream.receive(fromPeer(1, {0x90, 0x41, 0x10}), start + 1ms), (std::vector<Bytes>{{0x90, 0x41, 0x10}}));
}

} // namespace
} // namespace skrivotest
