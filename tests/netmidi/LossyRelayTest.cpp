// Two of our own instances, one inviting the other through a relay that drops a tenth of
// the RTP-MIDI packets and reorders some: after each burst the receiver's last controller
// values (the timecode digits) and its held notes equal the sender's, from the journal.
#include "LossyRelay.h"
#include "NetmidiTestSupport.h"

#include <map>
#include <random>
#include <thread>

namespace skrivotest {
namespace {

// The state that the recovery journal restores: the last value of each controller and
// the velocity of each note that is on, per channel.
struct MidiState {
  std::map<std::pair<int, int>, int> controllers;
  std::map<std::pair<int, int>, int> notesOn;

  void apply(const Bytes& message) {
    if (message.size() != 3) {
      return;
    }
    const int channel = message[0] & 0x0f;
    const int kind = message[0] & 0xf0;
    if (kind == 0xb0) {
      controllers[{channel, message[1]}] = message[2];
    } else if (kind == 0x90 && message[2] != 0) {
      notesOn[{channel, message[1]}] = message[2];
    } else if (kind == 0x80 || kind == 0x90) {
      notesOn.erase({channel, message[1]});
    }
  }
};

MidiState stateOf(const std::vector<Bytes>& messages) {
  MidiState state;
  for (const auto& message : messages) {
    state.apply(message);
  }
  return state;
}

// A burst as the link sends timecode: the digit controllers 0x40-0x47 on channel 1 in
// ASCII digits, with notes (the tablet's commands) switched on and off among them.
std::vector<Bytes> burst(std::mt19937& random) {
  std::uniform_int_distribution<int> digit(0x30, 0x39);
  std::uniform_int_distribution<int> note(0x3c, 0x4b);
  std::uniform_int_distribution<int> velocity(1, 0x7f);
  std::uniform_int_distribution<int> pick(0, 3);
  std::vector<Bytes> messages;
  for (int index = 0; index < 40; ++index) {
    switch (pick(random)) {
    case 0:
      messages.push_back({0x90, static_cast<std::uint8_t>(note(random)), static_cast<std::uint8_t>(velocity(random))});
      break;
    case 1:
      messages.push_back({0x80, static_cast<std::uint8_t>(note(random)), 0x40});
      break;
    default:
      messages.push_back({0xb0, static_cast<std::uint8_t>(0x40 + index % 8), static_cast<std::uint8_t>(digit(random))});
    }
  }
  return messages;
}

TEST_F(NetmidiTest, AfterEachLossyBurstTheReceiverHoldsTheSendersControllersAndNotes) {
  const auto receiver = startService({"--name", "Receiver"});
  LossyRelay relay(receiver->port(), 0.10, 0.05, 20261218);
  const auto sender = startService({"--name", "Sender", "--connect", "127.0.0.1:" + std::to_string(relay.port())});
  ASSERT_TRUE(sender->waitForLog("joined: \"Receiver\"")) << sender->log();
  ASSERT_TRUE(receiver->waitForLog("joined: \"Sender\"")) << receiver->log();
  // JACK in on the sender's side (its client for the receiver), JACK out on the receiver's.
  ASSERT_TRUE(probe_.waitForPort(participantIn("Sender", "Receiver")));
  ASSERT_TRUE(probe_.waitForPort(participantOut("Receiver", "Sender")));
  ASSERT_TRUE(probe_.connect(probe_.outPort(), participantIn("Sender", "Receiver")));
  ASSERT_TRUE(probe_.connect(participantOut("Receiver", "Sender"), probe_.inPort()));

  // On PipeWire a connection takes effect a moment after it is made: one message that has come
  // all the way round shows that the path is open before the bursts start.
  std::vector<Bytes> sent;
  const Bytes opening{0xb0, 0x30, 0x01};
  for (const auto deadline = std::chrono::steady_clock::now() + 3s;
       probe_.received().empty() && std::chrono::steady_clock::now() < deadline;) {
    probe_.send(opening);
    sent.push_back(opening);
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_FALSE(probe_.received().empty()) << "nothing came round the sessions";

  std::mt19937 random(7);
  for (int round = 0; round < 8; ++round) {
    for (const auto& message : burst(random)) {
      probe_.send(message);
      sent.push_back(message);
      std::this_thread::sleep_for(2ms); // about one message a packet, so losses hit single messages
    }
    const auto expected = stateOf(sent);
    // Bounded wait until the repairs have come in.
    auto got = stateOf(bytesOf(probe_.received()));
    for (auto deadline = std::chrono::steady_clock::now() + 3s;
         (got.controllers != expected.controllers || got.notesOn != expected.notesOn) &&
         std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(20ms);
      got = stateOf(bytesOf(probe_.received()));
    }
    // A cycle the JACK server missed loses MIDI on the way into or out of the services,
    // which no journal can repair: what follows says nothing of the network's repairs.
    if (probe_.missedCycles() > 0 && (got.controllers != expected.controllers || got.notesOn != expected.notesOn)) {
      GTEST_SKIP() << "the JACK server missed " << probe_.missedCycles() << " cycle(s) by burst " << round;
    }
    EXPECT_EQ(got.controllers, expected.controllers) << "controllers after burst " << round;
    EXPECT_EQ(got.notesOn, expected.notesOn) << "notes after burst " << round;
  }
  EXPECT_GT(relay.dropped(), 0u);
  EXPECT_GT(relay.reordered(), 0u);
  RecordProperty("dropped", static_cast<int>(relay.dropped()));
}

} // namespace
} // namespace skrivotest
