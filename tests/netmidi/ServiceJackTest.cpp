// The service's one JACK client: the participants' ports through bursts, the server's death
// and return, and the module finding the tablet among them by the participant's name.
#include "JackPeers.h"
#include "NetmidiTestSupport.h"
#include "RtpMidiPeer.h"
#include "link/KzSkrivoPlugin.h"

#include <set>
#include <thread>

namespace skrivotest {
namespace {

using testservices::RtpMidiPeer;

class ServiceJackTest : public NetmidiTest {
protected:
  void join(RtpMidiPeer& peer, const testservices::NetmidiService& service) {
    const auto from = service.logLineCount();
    peer.invite(service.port());
    ASSERT_TRUE(peer.waitFor("connected Host")) << peer.transcript();
    ASSERT_TRUE(service.waitForLog("joined: \"" + peer.name() + "\"", 10s, from)) << service.log();
  }
};

const std::vector<Bytes> eightControlChanges{{0xb0, 0x40, 0x30}, {0xb0, 0x41, 0x31}, {0xb0, 0x42, 0x32},
                                             {0xb0, 0x43, 0x33}, {0xb0, 0x44, 0x34}, {0xb0, 0x45, 0x35},
                                             {0xb0, 0x46, 0x36}, {0xb0, 0x47, 0x37}};

// Messages that reach the service together leave together: within one JACK cycle towards
// JACK (two at most, as the peer's packets may straddle a cycle's start), and in the same
// cycle's datagram towards the network, not one message a cycle.
TEST_F(ServiceJackTest, ABurstCrossesInOneCycleBothWays) {
  const auto service = startService({"--name", "Host"});
  RtpMidiPeer peer("Tablet");
  join(peer, *service);
  wireProbeTo("Host", "Tablet");
  ASSERT_TRUE(peer.waitFor("synced")) << peer.transcript();

  for (const Bytes& message : eightControlChanges) {
    peer.send(message);
  }
  const auto atJack = probe_.waitForReceived(eightControlChanges.size(), 10s);
  ASSERT_EQ(bytesOf(atJack), eightControlChanges);
  std::set<testservices::JackMidiProbe::Clock::time_point> cycles;
  for (const auto& event : atJack) {
    cycles.insert(event.at);
  }
  EXPECT_LE(cycles.size(), 2u);

  for (const Bytes& message : eightControlChanges) {
    probe_.send(message);
  }
  const auto atPeer = peer.waitForReceived(eightControlChanges.size());
  ASSERT_EQ(atPeer.size(), eightControlChanges.size()) << peer.transcript();
  constexpr auto period = std::chrono::microseconds(5333); // 256 frames at 48 kHz
  EXPECT_LT(atPeer.back().at - atPeer.front().at, period);
}

// The session outlives the JACK server: nobody leaves, and each participant gets its ports
// on the next server, where MIDI flows to it again. Its own server and probe: libjack cannot
// close a client of a dead server once the process has opened one on the next server.
TEST(ServiceJackServer, AJackServerThatDiesAndComesBackGivesEveryParticipantItsPortsAgain) {
  testservices::PrivateJackServer jack;
  auto probe = std::make_unique<testservices::JackMidiProbe>("probe");
  const auto service = std::make_unique<testservices::NetmidiService>(SKRIVO_NETMIDI_BINARY,
                                                                      std::vector<std::string>{"--name", "Host"});
  std::vector<std::unique_ptr<RtpMidiPeer>> peers;
  for (const char* name : {"Alpha", "Beta", "Gamma"}) {
    peers.push_back(std::make_unique<RtpMidiPeer>(name));
    const auto from = service->logLineCount();
    peers.back()->invite(service->port());
    ASSERT_TRUE(service->waitForLog("joined: \"" + std::string(name) + "\"", 10s, from)) << service->log();
    ASSERT_TRUE(probe->waitForPort(participantOut("Host", name)));
  }
  jack.kill();
  ASSERT_TRUE(service->waitForLog("the JACK server went away: 3 participants keep their sessions")) << service->log();
  probe.reset();
  jack.restart();
  ASSERT_TRUE(service->waitForLog("JACK server reached: client \"Host\" holds the ports of 3 participants"))
      << service->log();
  EXPECT_FALSE(service->waitForLog("left:", 0ms)) << service->log();

  probe = std::make_unique<testservices::JackMidiProbe>("after");
  for (const auto& peer : peers) {
    const std::string in = participantIn("Host", peer->name());
    ASSERT_TRUE(probe->waitForPort(in)) << service->log();
    ASSERT_TRUE(probe->connect(probe->outPort(), in));
  }
  probe->send({0x90, 0x3c, 0x64});
  for (const auto& peer : peers) {
    const auto received = peer->waitForReceived(1);
    ASSERT_EQ(received.size(), 1u) << peer->name() << "\n" << service->log();
    EXPECT_EQ(received.back().bytes, (Bytes{0x90, 0x3c, 0x64}));
  }
}

// Every participant's ports belong to the one client "Host", so the module tells the tablet
// by the participant's name, which the ports carry as their pretty name.
TEST_F(ServiceJackTest, TheModuleChoosesTheTabletByItsParticipantName) {
  const auto service = startService({"--name", "Host"});
  RtpMidiPeer keyboard("Keyboard");
  join(keyboard, *service);
  RtpMidiPeer tablet("Skrivo");
  join(tablet, *service);
  ASSERT_TRUE(probe_.waitForPort(participantOut("Host", "Skrivo")));

  auto link = std::make_shared<KzSkrivoPlugin>();
  link->connect();
  const std::vector<std::string> onlyTheTablet{participantOut("Host", "Skrivo")};
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (testservices::jackConnections("Unknown MIDI Client:Unknown Input Port") != onlyTheTablet &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(testservices::jackConnections("Unknown MIDI Client:Unknown Input Port"), onlyTheTablet);
  bool listed = false;
  for (const auto& source : link->midiManager()->sources()) {
    listed = listed || (source.name == "Skrivo" && source.networkSession);
  }
  EXPECT_TRUE(listed);
}

} // namespace
} // namespace skrivotest
