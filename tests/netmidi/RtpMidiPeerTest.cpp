// skrivo-netmidi with the npm package rtpmidi as the other side of the session.
#include "NetmidiTestSupport.h"
#include "RtpMidiPeer.h"

#include <algorithm>
#include <sstream>
#include <thread>

namespace skrivotest {
namespace {

using testservices::RtpMidiPeer;

class RtpMidiPeerTest : public NetmidiTest {
protected:
  // The peer invites the service and both sides report the session.
  void peerJoins(RtpMidiPeer& peer, const testservices::NetmidiService& service) {
    const auto from = service.logLineCount();
    peer.invite(service.port());
    ASSERT_TRUE(peer.waitFor("connected Host")) << peer.transcript();
    ASSERT_TRUE(service.waitForLog("joined: \"" + peer.name() + "\"", 10s, from)) << service.log();
  }

  // Bytes from the probe's JACK port reach the peer, and the peer's reach the probe.
  void midiFlowsBothWays(RtpMidiPeer& peer) {
    ASSERT_TRUE(peer.waitFor("synced")) << peer.transcript();
    const auto before = peer.received().size();
    probe_.send({0xb0, 0x41, 0x35});
    auto atPeer = peer.waitForReceived(before + 1);
    // As in the journal-off case: after a cycle the probe missed, the server may hand on
    // its last buffer again, and the one message then comes twice.
    if (probe_.missedCycles() > 0 && atPeer.size() == before + 2 && atPeer[before].bytes == atPeer.back().bytes) {
      atPeer.pop_back();
    }
    ASSERT_EQ(atPeer.size(), before + 1) << peer.transcript();
    EXPECT_EQ(atPeer.back().bytes, (Bytes{0xb0, 0x41, 0x35}));

    const auto arrived = probe_.received().size();
    peer.send({0x90, 0x3c, 0x64});
    const auto atJack = probe_.waitForReceived(arrived + 1, 10s);
    ASSERT_EQ(atJack.size(), arrived + 1);
    EXPECT_EQ(atJack.back().bytes, (Bytes{0x90, 0x3c, 0x64}));
  }
};

TEST_F(RtpMidiPeerTest, APeerThatInvitesGetsJackPortsOfItsNameAndMidiBothWays) {
  const auto service = startService({"--name", "Host"});
  RtpMidiPeer peer("Tablet");
  peerJoins(peer, *service);
  const auto joined = service->waitForLog("joined: \"Tablet\"");
  EXPECT_NE(joined->find("as JACK ports \"Host:Tablet out\" and \"Host:Tablet in\""), std::string::npos) << *joined;
  wireProbeTo("Host", "Tablet");
  midiFlowsBothWays(peer);
}

TEST_F(RtpMidiPeerTest, TheServiceInvitesAPeerNamedWithConnect) {
  RtpMidiPeer peer("Tablet");
  const auto service = startService({"--name", "Host", "--connect", "127.0.0.1:" + std::to_string(peer.port())});
  ASSERT_TRUE(peer.waitFor("connected Host")) << peer.transcript() << service->log();
  ASSERT_TRUE(service->waitForLog("joined: \"Tablet\"")) << service->log();
  wireProbeTo("Host", "Tablet");
  midiFlowsBothWays(peer);
}

TEST_F(RtpMidiPeerTest, APeerThatSaysByIsRemovedWithItsJackPorts) {
  const auto service = startService({"--name", "Host"});
  RtpMidiPeer peer("Tablet");
  peerJoins(peer, *service);
  ASSERT_TRUE(probe_.waitForPort(participantOut("Host", "Tablet")));
  peer.end();
  EXPECT_TRUE(service->waitForLog("left: \"Tablet\"")) << service->log();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (probe_.waitForPort(participantOut("Host", "Tablet"), 0ms) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(probe_.waitForPort(participantOut("Host", "Tablet"), 0ms)) << "the JACK ports outlived their participant";
}

TEST_F(RtpMidiPeerTest, TheServiceSaysByToItsPeersWhenItStops) {
  const auto service = startService({"--name", "Host"});
  RtpMidiPeer peer("Tablet");
  peerJoins(peer, *service);
  const std::optional<platform::process::Termination> ended = service->stop();
  EXPECT_TRUE(ended && ended->exitCode() == 0) << service->log();
  EXPECT_TRUE(peer.waitFor("control end")) << peer.transcript();
}

// A tablet app that restarts comes back with a new SSRC from the same port: it is taken at
// once, not after the old entry times out (30 s), and MIDI reaches the new session.
TEST_F(RtpMidiPeerTest, APeerThatRestartsIsAcceptedAtOnce) {
  const auto service = startService({"--name", "Host"});
  auto peer = std::make_unique<RtpMidiPeer>("Tablet");
  const auto port = peer->port();
  peerJoins(*peer, *service);
  peer->kill();
  peer = std::make_unique<RtpMidiPeer>("Tablet", port);
  const auto from = service->logLineCount();
  peer->invite(service->port());
  ASSERT_TRUE(peer->waitFor("connected Host", 5s)) << peer->transcript() << service->log();
  EXPECT_TRUE(service->waitForLog("joined: \"Tablet\"", 5s, from)) << service->log();
  wireProbeTo("Host", "Tablet");
  midiFlowsBothWays(*peer);
}

// The peer restarts (new process, new SSRC, same port) while the service holds the session it
// invited: it is invited again as soon as it misses a clock-sync answer, not after the 30 s of
// silence that end a session.
TEST_F(RtpMidiPeerTest, APeerThatRestartsWhileWeInviteRejoinsAtOnce) {
  auto peer = std::make_unique<RtpMidiPeer>("Tablet");
  const auto port = peer->port();
  const auto service = startService({"--name", "Host", "--connect", "127.0.0.1:" + std::to_string(port)});
  ASSERT_TRUE(peer->waitFor("connected Host")) << peer->transcript() << service->log();
  ASSERT_TRUE(service->waitForLog("joined: \"Tablet\"")) << service->log();
  peer->kill();
  peer = std::make_unique<RtpMidiPeer>("Tablet", port);
  const auto from = service->logLineCount();
  ASSERT_TRUE(peer->waitFor("connected Host", 5s)) << peer->transcript() << service->log();
  EXPECT_TRUE(service->waitForLog("rejoined: \"Tablet\"", 5s, from)) << service->log();
  wireProbeTo("Host", "Tablet");
  midiFlowsBothWays(*peer);
}

// rtpmidi has no journal reader; with --journal=off it gets packets without one, and every message.
TEST_F(RtpMidiPeerTest, WithTheJournalOffAPeerGetsPlainPacketsAndEveryMessage) {
  const auto service = startService({"--name", "Host", "--journal=off"});
  RtpMidiPeer peer("Tablet");
  peerJoins(peer, *service);
  wireProbeTo("Host", "Tablet");
  ASSERT_TRUE(peer.waitFor("synced")) << peer.transcript();
  std::vector<Bytes> sent;
  for (std::uint8_t digit = 0; digit < 5; ++digit) {
    sent.push_back({0xb0, static_cast<std::uint8_t>(0x41 + digit), 0x30});
    probe_.send(sent.back());
    std::this_thread::sleep_for(20ms);
  }
  std::vector<Bytes> received;
  for (const auto& message : peer.waitForReceived(5)) {
    received.push_back(message.bytes);
  }
  // A cycle that the server runs while the probe is late reads the probe's last buffer
  // again, so after a missed cycle a message may come twice; none may be missing.
  if (probe_.missedCycles() > 0) {
    received.erase(std::unique(received.begin(), received.end()), received.end());
  }
  EXPECT_EQ(received, sent) << peer.transcript();
  EXPECT_TRUE(peer.waitFor("packet plain", 0ms)) << peer.transcript();
  EXPECT_FALSE(peer.waitFor("packet journal", 0ms)) << peer.transcript();
}

// A SysEx of 300 bytes needs the command section's 12-bit length.
TEST_F(RtpMidiPeerTest, ASysExOf300BytesCrossesBothWays) {
  const auto service = startService({"--name", "Host"});
  RtpMidiPeer peer("Tablet");
  peerJoins(peer, *service);
  wireProbeTo("Host", "Tablet");
  ASSERT_TRUE(peer.waitFor("synced")) << peer.transcript();
  Bytes sysEx{0xf0, 0x7d};
  for (int i = 0; i < 297; ++i) {
    sysEx.push_back(static_cast<std::uint8_t>(i % 0x80));
  }
  sysEx.push_back(0xf7);
  ASSERT_EQ(sysEx.size(), 300u);
  probe_.send(sysEx);
  const auto atPeer = peer.waitForReceived(1);
  ASSERT_EQ(atPeer.size(), 1u) << peer.transcript();
  EXPECT_EQ(atPeer.back().bytes, sysEx);
  peer.send(sysEx);
  const auto atJack = probe_.waitForReceived(1, 10s);
  ASSERT_EQ(atJack.size(), 1u) << service->log() << peer.transcript();
  EXPECT_EQ(atJack.back().bytes, sysEx);
}

struct ClockLine {
  int count = 0;
  std::uint64_t stamps[3] = {};
  std::chrono::steady_clock::time_point at;
};

// "clock COUNT T1 T2 T3 @NS" lines of the peer, for the clock-sync packets it received.
std::vector<ClockLine> clockLines(const std::string& transcript) {
  std::vector<ClockLine> lines;
  std::istringstream in(transcript);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("clock ")) {
      continue;
    }
    std::istringstream words(line.substr(6));
    ClockLine clock;
    std::string at;
    words >> clock.count >> clock.stamps[0] >> clock.stamps[1] >> clock.stamps[2] >> at;
    clock.at = *RtpMidiPeer::stampOf(" " + at);
    lines.push_back(clock);
  }
  return lines;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// As the inviter the service starts each exchange (T1) and ends it (T3). In the protocol's
// 100-microsecond units its clock runs at the peer's rate, and the latency a peer works out from
// them, (T3 - T1) / 2, is the one the peer sees itself: half the time from our first packet of
// the exchange to our last, on its own clock.
TEST_F(RtpMidiPeerTest, ClockSyncTimestampsAreInHundredsOfMicroseconds) {
  RtpMidiPeer peer("Tablet");
  const auto service = startService({"--name", "Host", "--connect", "127.0.0.1:" + std::to_string(peer.port())});
  ASSERT_TRUE(peer.waitFor("connected Host")) << peer.transcript() << service->log();
  std::this_thread::sleep_for(3s);
  std::vector<ClockLine> starts;
  std::vector<double> ourLatencies;
  std::vector<double> peerLatencies;
  for (const ClockLine& line : clockLines(peer.transcript())) {
    if (line.count == 0) {
      starts.push_back(line);
    } else if (line.count == 2 && !starts.empty() && starts.back().stamps[0] == line.stamps[0]) {
      ourLatencies.push_back(static_cast<double>(line.stamps[2] - line.stamps[0]) / 2 / 10);
      peerLatencies.push_back(std::chrono::duration<double, std::milli>(line.at - starts.back().at).count() / 2);
    }
  }
  ASSERT_GE(starts.size(), 4u) << peer.transcript();
  ASSERT_GE(ourLatencies.size(), 3u) << peer.transcript();
  const double ourSeconds = static_cast<double>(starts.back().stamps[0] - starts.front().stamps[0]) / 10000;
  const double peerSeconds = std::chrono::duration<double>(starts.back().at - starts.front().at).count();
  EXPECT_NEAR(ourSeconds / peerSeconds, 1.0, 0.05) << ourSeconds << " s of ours in " << peerSeconds << " s";
  EXPECT_NEAR(median(ourLatencies), median(peerLatencies), 1.0) << "ms";
}

} // namespace
} // namespace skrivotest
