// skrivo-netmidi with the npm package rtpmidi as the other side of the session.
#include "NetmidiTestSupport.h"
#include "RtpMidiPeer.h"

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
    const auto atPeer = peer.waitForReceived(before + 1);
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
  const std::optional<platform::Termination> ended = service->stop();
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

} // namespace
} // namespace skrivotest
