// Our packets as tshark's AppleMIDI and RTP-MIDI dissectors read them: captured on loopback
// while the service talks to rtpmidi peers, once inviting and once invited.
#include "NetmidiTestSupport.h"
#include "PacketCapture.h"
#include "RtpMidiPeer.h"
#include "TextFields.h"
#include "UdpPorts.h"

#include <algorithm>
#include <set>
#include <thread>

namespace skrivotest {
namespace {

using testservices::PacketCapture;
using testservices::RtpMidiPeer;

// tshark joins repeated values of a field with ','.
std::vector<std::string> values(const std::string& field) { return testservices::splitText(field, ','); }

unsigned number(const std::string& value) { return static_cast<unsigned>(std::stoul(value, nullptr, 0)); }

// The channel messages of one decoded RTP-MIDI packet, rebuilt from the dissector's fields
// (status nibble and channel, then controller and value or note and velocity, in order).
std::vector<Bytes> channelMessages(const std::vector<std::string>& packet) {
  const auto statuses = values(packet[0]);
  const auto channels = values(packet[1]);
  auto controllers = values(packet[2]);
  auto controllerValues = values(packet[3]);
  auto notes = values(packet[4]);
  auto velocities = values(packet[5]);
  std::vector<Bytes> messages;
  std::size_t controller = 0;
  std::size_t note = 0;
  for (std::size_t index = 0; index < statuses.size() && index < channels.size(); ++index) {
    const auto status = static_cast<std::uint8_t>(number(statuses[index]) << 4 | number(channels[index]));
    if ((status & 0xf0) == 0xb0 && controller < controllers.size() && controller < controllerValues.size()) {
      messages.push_back({status, static_cast<std::uint8_t>(number(controllers[controller])),
                          static_cast<std::uint8_t>(number(controllerValues[controller]))});
      ++controller;
    } else if ((status & 0xe0) == 0x80 && note < notes.size() && note < velocities.size()) {
      messages.push_back({status, static_cast<std::uint8_t>(number(notes[note])),
                          static_cast<std::uint8_t>(number(velocities[note]))});
      ++note;
    }
  }
  return messages;
}

class WireDecodeTest : public NetmidiTest {
protected:
  // Sends a controller, then a note a little later, so that the note's packet carries the
  // controller in its journal.
  // A controller, then a note, through JACK to the participant. On PipeWire a connection takes
  // effect a moment after it is made, so the controller goes again until the peer has one;
  // true once the note has arrived too.
  bool sendThroughJack(const RtpMidiPeer& peer) {
    for (int attempt = 0; attempt < 20 && peer.received().empty(); ++attempt) {
      probe_.send({0xb0, 0x41, 0x35});
      peer.waitForReceived(1, 500ms);
    }
    probe_.send({0x90, 0x3c, 0x64});
    return peer.waitFor("midi 90 3c 64").has_value();
  }

  // What our sockets sent, as decoded. Capture ends first.
  std::vector<std::vector<std::string>> ours(PacketCapture& capture, const std::vector<std::string>& fields,
                                             const std::string& filter = "") {
    capture.stop();
    const auto port = std::to_string(servicePort_);
    const auto data = std::to_string(servicePort_ + 1);
    std::string display = "(udp.srcport == " + port + " || udp.srcport == " + data + ")";
    if (!filter.empty()) {
      display += " && (" + filter + ")";
    }
    return capture.decode(fields, display);
  }

  void expectCleanlyDecoded(PacketCapture& capture) {
    const auto all = ours(capture, {"frame.number", "_ws.col.Protocol", "_ws.malformed", "_ws.expert.severity",
                                    "_ws.col.Info"});
    ASSERT_FALSE(all.empty()) << "nothing of ours was captured";
    for (const auto& packet : all) {
      EXPECT_TRUE(packet[1] == "AppleMIDI" || packet[1] == "RTP-MIDI")
          << "frame " << packet[0] << " decoded as " << packet[1] << ": " << packet[4];
      EXPECT_TRUE(packet[2].empty()) << "frame " << packet[0] << " is malformed: " << packet[4];
      // Expert severities: 0x00800000 is a warning, 0x01000000 an error.
      for (const auto& severity : values(packet[3])) {
        EXPECT_LT(number(severity), 0x00800000u) << "frame " << packet[0] << ": " << packet[4];
      }
    }
  }

  void expectMidiCarried(PacketCapture& capture) {
    const auto packets = ours(capture,
                              {"rtpmidi.channel_status", "rtpmidi.channel", "rtpmidi.controller",
                               "rtpmidi.controller_value", "rtpmidi.note", "rtpmidi.velocity"},
                              "rtpmidi");
    std::vector<Bytes> carried;
    for (const auto& packet : packets) {
      const auto messages = channelMessages(packet);
      carried.insert(carried.end(), messages.begin(), messages.end());
    }
    // The journal's chapters repeat what was sent; the command sections come first in each packet.
    EXPECT_NE(std::find(carried.begin(), carried.end(), Bytes{0xb0, 0x41, 0x35}), carried.end());
    EXPECT_NE(std::find(carried.begin(), carried.end(), Bytes{0x90, 0x3c, 0x64}), carried.end());
  }

  void expectJournalRecordsTheController(PacketCapture& capture) {
    const auto journals = ours(capture, {"rtpmidi.cj_chapter_c_number", "rtpmidi.cj_chapter_c_value"},
                               "rtpmidi.cj_chapter_c_number");
    bool recorded = false;
    for (const auto& packet : journals) {
      const auto numbers = values(packet[0]);
      const auto levels = values(packet[1]);
      for (std::size_t index = 0; index < numbers.size() && index < levels.size(); ++index) {
        recorded = recorded || (number(numbers[index]) == 0x41 && number(levels[index]) == 0x35);
      }
    }
    EXPECT_TRUE(recorded) << "no journal of ours holds controller 0x41 = 0x35 (chapter C)";
  }

  std::set<std::string> commandsSent(PacketCapture& capture) {
    std::set<std::string> commands;
    for (const auto& packet : ours(capture, {"applemidi.command"}, "applemidi")) {
      commands.insert(packet[0]);
    }
    return commands;
  }

  std::uint16_t servicePort_ = 0;
};

TEST_F(WireDecodeTest, InvitedOurAnswersClockSyncMidiAndByDecodeCleanly) {
  RtpMidiPeer peer("Tablet");
  auto service = startService({"--name", "Host"});
  servicePort_ = service->port();
  std::unique_ptr<PacketCapture> started;
  try {
    started = std::make_unique<PacketCapture>(std::vector<std::uint16_t>{
        service->port(), static_cast<std::uint16_t>(service->port() + 1), peer.port(),
        static_cast<std::uint16_t>(peer.port() + 1)});
  } catch (const testservices::CaptureUnavailable& error) {
    GTEST_SKIP() << error.what();
  }
  auto& capture = *started;
  peer.invite(service->port());
  ASSERT_TRUE(service->waitForLog("joined: \"Tablet\"")) << service->log();
  wireProbeTo("Host", "Tablet");
  ASSERT_TRUE(peer.waitFor("synced")) << peer.transcript();
  ASSERT_TRUE(sendThroughJack(peer)) << peer.transcript();
  service->stop();
  ASSERT_TRUE(peer.waitFor("control end")) << peer.transcript();

  expectCleanlyDecoded(capture);
  expectMidiCarried(capture);
  expectJournalRecordsTheController(capture);
  const auto commands = commandsSent(capture);
  EXPECT_TRUE(commands.contains("0x4f4b")) << "no OK of ours decoded";
  EXPECT_TRUE(commands.contains("0x434b")) << "no CK of ours decoded";
  EXPECT_TRUE(commands.contains("0x4259")) << "no BY of ours decoded";
}

TEST_F(WireDecodeTest, InvitingOurInvitationAndClockSyncDecodeCleanly) {
  RtpMidiPeer peer("Tablet");
  const auto port = testservices::freeLoopbackPair();
  std::unique_ptr<PacketCapture> started;
  try {
    started = std::make_unique<PacketCapture>(std::vector<std::uint16_t>{
        port, static_cast<std::uint16_t>(port + 1), peer.port(), static_cast<std::uint16_t>(peer.port() + 1)});
  } catch (const testservices::CaptureUnavailable& error) {
    GTEST_SKIP() << error.what();
  }
  auto& capture = *started;
  auto service = startService(
      {"--name", "Host", "--port", std::to_string(port), "--connect", "127.0.0.1:" + std::to_string(peer.port())});
  servicePort_ = service->port();
  ASSERT_TRUE(peer.waitFor("connected Host")) << peer.transcript() << service->log();
  ASSERT_TRUE(peer.waitFor("synced")) << peer.transcript();
  wireProbeTo("Host", "Tablet");
  ASSERT_TRUE(sendThroughJack(peer)) << peer.transcript();

  expectCleanlyDecoded(capture);
  expectMidiCarried(capture);
  const auto commands = commandsSent(capture);
  EXPECT_TRUE(commands.contains("0x494e")) << "no IN of ours decoded";
  EXPECT_TRUE(commands.contains("0x434b")) << "no CK of ours decoded";
}

} // namespace
} // namespace skrivotest
