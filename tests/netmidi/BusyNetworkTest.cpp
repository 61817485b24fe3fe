// The session on a busy Wi-Fi: tablets that come and go, strangers that flood the session,
// packets held back on the air, a stop while the JACK server stops too, and names that no
// patchbay should show as they came.
#include "NetmidiTestSupport.h"
#include "RawParticipant.h"
#include "RtpMidiPeer.h"

#include <jack/jack.h>
#include <jack/metadata.h>

#include <algorithm>
#include <csignal>
#include <random>
#include <set>
#include <thread>
#include <unistd.h>

namespace skrivotest {
namespace {

using testservices::RtpMidiPeer;

// 127.0.N.M for participant `index` of a batch: one address each, so that no address's
// invitation budget is what the case measures.
std::uint32_t loopbackOf(std::uint32_t batch, std::uint32_t index) { return 0x7f000000 | batch << 16 | (index + 2); }

// JACK's pretty name of a port, read by a client of the case's own.
std::optional<std::string> prettyNameOf(const std::string& port) {
  jack_client_t* client = jack_client_open("names", JackNoStartServer, nullptr);
  if (client == nullptr) {
    return std::nullopt;
  }
  std::optional<std::string> name;
  if (jack_port_t* found = jack_port_by_name(client, port.c_str())) {
    char* value = nullptr;
    char* type = nullptr;
    if (jack_get_property(jack_port_uuid(found), JACK_METADATA_PRETTY_NAME, &value, &type) == 0) {
      name = value;
      jack_free(value);
      jack_free(type);
    }
  }
  jack_client_close(client);
  return name;
}

class BusyNetworkTest : public NetmidiTest {};

// Each that leaves keeps its ports for a few seconds: the newcomer's come first.
TEST_F(BusyNetworkTest, ANewcomerAfterFortyJoinsAndLeavesGetsItsPortsAtOnce) {
  const auto service = startService({"--name", "Host", "--listen", "127.0.0.1"});
  const auto start = std::chrono::steady_clock::now();
  for (std::uint32_t i = 0; i < 40; ++i) {
    RawParticipant churn(loopbackOf(1, i), "churn" + std::to_string(i), 0x1000 + i);
    ASSERT_TRUE(churn.join(service->port())) << i << "\n" << service->log();
    churn.leave();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "the churn itself was slow";
  RawParticipant newcomer(loopbackOf(2, 0), "Newcomer", 0x2000);
  ASSERT_TRUE(newcomer.join(service->port()));
  EXPECT_TRUE(probe_.waitForPort(participantOut("Host", "Newcomer"), 1s)) << service->log();
  EXPECT_TRUE(probe_.waitForPort(participantIn("Host", "Newcomer"), 1s));
  EXPECT_FALSE(service->waitForLog("cannot make JACK ports", 0ms)) << service->log();
}

// Strangers that send both invitations from 200 addresses and never sync clocks: a real
// tablet is answered OK at once and gets its ports once one of them has been without a
// clock sync for 2 s.
TEST_F(BusyNetworkTest, ATabletJoinsDuringAFloodFromTwoHundredAddresses) {
  const auto service = startService({"--name", "Host", "--listen", "127.0.0.1"});
  std::vector<std::unique_ptr<RawParticipant>> flood;
  for (std::uint32_t i = 0; i < 200; ++i) {
    flood.push_back(std::make_unique<RawParticipant>(loopbackOf(3, i), "flood", 0x3000 + i));
    flood.back()->join(service->port());
  }
  ASSERT_TRUE(service->waitForLog("joined: \"flood\"")) << service->log();
  RtpMidiPeer tablet("Tablet");
  const auto from = tablet.eventCount();
  tablet.invite(service->port());
  // rtpmidi sends its first invitation a moment after it is told to: the wait counts from there.
  const auto invitation = tablet.waitFor("out invitation", 5s, from);
  const auto connected = tablet.waitFor("connected Host", 5s, from);
  ASSERT_TRUE(invitation && connected) << tablet.transcript() << "\n" << service->log();
  const auto invitedAt = RtpMidiPeer::stampOf(*invitation);
  const auto answeredAt = RtpMidiPeer::stampOf(*connected);
  ASSERT_TRUE(invitedAt && answeredAt);
  EXPECT_LT(*answeredAt - *invitedAt, 1s) << tablet.transcript();
  EXPECT_TRUE(probe_.waitForPort(participantOut("Host", "Tablet"), 4s)) << service->log();
  EXPECT_TRUE(service->waitForLog("gave way: \"flood\" from 127.3.0.")) << service->log();
}

// A peer with no journal whose packets are held back 0 to 30 ms each: every message arrives
// in order, once, and no note is left sounding.
TEST_F(BusyNetworkTest, PacketsHeldBackOnTheWayArriveInOrderWithoutAJournal) {
  const auto service = startService({"--name", "Host", "--listen", "127.0.0.1"});
  RawParticipant peer(loopbackOf(4, 0), "Jittery", 0x4000);
  ASSERT_TRUE(peer.join(service->port()));
  wireProbeTo("Host", "Jittery");
  std::vector<Bytes> sent;
  std::vector<std::pair<std::chrono::steady_clock::duration, std::uint16_t>> schedule;
  std::minstd_rand random(28);
  std::uniform_int_distribution<int> delay(0, 30);
  constexpr std::uint16_t packets = 400;
  for (std::uint16_t sequence = 1; sequence <= packets; ++sequence) {
    const auto note = static_cast<std::uint8_t>(0x30 + (sequence - 1) / 2 % 24);
    sent.push_back({static_cast<std::uint8_t>(sequence % 2 == 1 ? 0x90 : 0x80), note, 0x40});
    schedule.emplace_back(sequence * 1ms + delay(random) * 1ms, sequence);
  }
  std::stable_sort(schedule.begin(), schedule.end());
  const auto start = std::chrono::steady_clock::now();
  for (const auto& [at, sequence] : schedule) {
    std::this_thread::sleep_until(start + at);
    const Bytes& message = sent[sequence - 1];
    peer.sendMidiAs(sequence, {0x03, message[0], message[1], message[2]});
  }
  const auto received = probe_.waitForReceived(sent.size(), 10s);
  EXPECT_EQ(bytesOf(received), sent) << service->log();
  std::set<std::uint8_t> sounding;
  for (const Bytes& message : bytesOf(received)) {
    if (message[0] == 0x90) {
      sounding.insert(message[1]);
    } else {
      sounding.erase(message[1]);
    }
  }
  EXPECT_TRUE(sounding.empty());
}

// A participant that joins the moment the service starts is told the truth about its ports:
// the service has asked the server before it listens.
TEST_F(BusyNetworkTest, AParticipantJoiningAtStartUpIsToldItHasItsPorts) {
  const auto service = startService({"--name", "Host", "--listen", "127.0.0.1"});
  RawParticipant early(loopbackOf(7, 0), "Early", 0x7000);
  ASSERT_TRUE(early.join(service->port()));
  const auto joined = service->waitForLog("joined: \"Early\"");
  ASSERT_TRUE(joined) << service->log();
  EXPECT_NE(joined->find("as JACK ports \"Host:Early out\" and \"Host:Early in\""), std::string::npos) << *joined;
}

TEST(BusyNetworkNoServer, AParticipantJoiningWithNoJackServerIsToldItsPortsComeLater) {
  // A server name nobody runs, and for PipeWire's JACK a runtime folder with no daemon in it:
  // the case never reaches a server of the machine's.
  setenv("JACK_DEFAULT_SERVER", ("skrivo-none-" + std::to_string(getpid())).c_str(), 1);
  char runtime[] = "/tmp/skrivo-no-server-XXXXXX";
  ASSERT_NE(mkdtemp(runtime), nullptr);
  setenv("XDG_RUNTIME_DIR", runtime, 1);
  unsetenv("PIPEWIRE_REMOTE");
  testservices::NetmidiService service(SKRIVO_NETMIDI_BINARY, {"--name", "Host", "--listen", "127.0.0.1"});
  RawParticipant early(loopbackOf(7, 1), "Early", 0x7001);
  ASSERT_TRUE(early.join(service.port()));
  const auto joined = service.waitForLog("joined: \"Early\"");
  ASSERT_TRUE(joined) << service.log();
  EXPECT_NE(joined->find("(no JACK server: ports \"Early out\" and \"Early in\" come when one runs)"), std::string::npos)
      << *joined;
  service.stop();
  rmdir(runtime);
}

// At log-out the user's units stop together: SIGTERM to the service as its JACK server stops.
TEST(BusyNetworkStop, TheServiceIsGoneWithinTwoSecondsWhenJackStopsAtTheSameInstant) {
  testservices::PrivateJackServer jack;
  constexpr int rounds = 50;
  std::vector<std::string> slow;
  for (int round = 0; round < rounds; ++round) {
    testservices::NetmidiService service(SKRIVO_NETMIDI_BINARY, {"--name", "Host", "--listen", "127.0.0.1"});
    RawParticipant peer(loopbackOf(5, static_cast<std::uint32_t>(round)), "Tablet", 0x5000 + round);
    ASSERT_TRUE(peer.join(service.port())) << service.log();
    ASSERT_TRUE(service.waitForLog("joined: \"Tablet\"")) << service.log();
    ::kill(jack.pid(), SIGTERM);
    const auto stopping = std::chrono::steady_clock::now();
    const auto ended = service.stop();
    const auto took = std::chrono::steady_clock::now() - stopping;
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->exitCode(), 0) << "round " << round << "\n" << service.log();
    if (took >= 2s) {
      slow.push_back("round " + std::to_string(round) + ": " +
                     std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) + " ms\n" +
                     service.log());
    }
    jack.kill(); // it is on its way out already: the next round need not wait for that
    jack.restart();
  }
  EXPECT_TRUE(slow.empty()) << slow.size() << " of " << rounds << " rounds took 2 s or more; the first:\n"
                            << slow.front();
}

// What a patchbay shows is the participant's own name, made fit to show: valid UTF-8, no
// control characters, cut between characters; two of one name get the -01 suffix.
TEST_F(BusyNetworkTest, PortsShowTheParticipantsNameMadeFitToShow) {
  const auto service = startService({"--name", "Host", "--listen", "127.0.0.1"});
  std::string longest;
  for (int i = 0; i < 150; ++i) {
    longest += "\xc3\xa9"; // 300 bytes of two-byte characters
  }
  struct Case {
    std::string name;
    std::string port;   // the base of its ports
    std::string pretty; // what they show
  };
  const Case cases[] = {
      {"Skrivo", "Skrivo", "Skrivo"},
      {"Skrivo", "Skrivo-01", "Skrivo"},
      {"Esc\x1b[31mRed\tTab:Colon", "Esc_[31mRed_Tab_Colon", "Esc_[31mRed_Tab:Colon"},
  };
  std::uint32_t index = 0;
  std::vector<std::unique_ptr<RawParticipant>> peers;
  for (const Case& c : cases) {
    peers.push_back(std::make_unique<RawParticipant>(loopbackOf(6, index), c.name, 0x6000 + index));
    ++index;
    ASSERT_TRUE(peers.back()->join(service->port()));
    ASSERT_TRUE(probe_.waitForPort(participantOut("Host", c.port))) << c.port << "\n" << service->log();
    EXPECT_EQ(prettyNameOf(participantOut("Host", c.port)), c.pretty) << c.port;
    EXPECT_EQ(prettyNameOf(participantIn("Host", c.port)), c.pretty) << c.port;
  }
  RawParticipant longName(loopbackOf(6, index), longest, 0x6100);
  ASSERT_TRUE(longName.join(service->port()));
  const auto joined = service->waitForLog("joined: \"\xc3\xa9");
  ASSERT_TRUE(joined) << service->log();
  // The line names the ports as JACK made them: "Host:BASE out" with BASE cut to fit.
  const std::string marker = "as JACK ports \"";
  const auto at = joined->find(marker);
  ASSERT_NE(at, std::string::npos) << *joined;
  const auto start = at + marker.size();
  const std::string out = joined->substr(start, joined->find('"', start) - start);
  ASSERT_TRUE(probe_.waitForPort(out)) << out;
  EXPECT_EQ(prettyNameOf(out), longest.substr(0, 254)) << "cut at 255 bytes, between characters";
}

} // namespace
} // namespace skrivotest
