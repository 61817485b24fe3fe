// The link against a private JACK server and independent MIDI peers.
#include "InProcessJackPeer.h"
#include "LinkTestSupport.h"

#include "JackPeers.h"
#include "PrivateJackServer.h"
#include "link/KzMidiServerWatch.h"
#include "link/KzSkrivoPlugin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <iterator>

using namespace linktest;
using Direction = InProcessJackPeer::Direction;
using testing::Each;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::Eq;
using testservices::MidiDumpPeer;
using testservices::MidiEvents;
using testservices::MidiSenderPeer;
using testservices::PrivateJackServer;
using testservices::uniqueName;

namespace {

const MidiEvents digitsOf010030_25{{0xB0, 0x41, 0x35}, {0xB0, 0x42, 0x32}, {0xB0, 0x43, 0x30},
                                   {0xB0, 0x44, 0x33}, {0xB0, 0x45, 0x30}, {0xB0, 0x46, 0x30},
                                   {0xB0, 0x47, 0x31}, {0xB0, 0x48, 0x30}};
const std::vector<std::uint8_t> playCommand{0x90, 0x5E, 0x7F};
const std::vector<std::uint8_t> rewindCommand{0x90, 0x5B, 0x7F};

// The dummy driver skips a client that has not finished its cycle, and the events of that
// cycle are lost for it. So the timecode goes out again until each peer
// has something; whatever arrives must be whole copies of the digit messages, in order.
void sendUntilReceived(KzSkrivoPlugin& link, const std::vector<const MidiDumpPeer*>& peers) {
  constexpr int attempts = 10;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    link.sendTimecode("01:00:30;25");
    bool all = true;
    for (const auto* peer : peers) {
      all = all && peer->waitForEvents(1, std::chrono::seconds(2)).size() > 0;
    }
    if (all) {
      return;
    }
  }
}

testing::AssertionResult wholeCopiesOfTheDigits(const MidiEvents& events) {
  const std::size_t copy = digitsOf010030_25.size();
  if (events.empty() || events.size() % copy != 0) {
    return testing::AssertionFailure() << events.size() << " events";
  }
  for (std::size_t at = 0; at < events.size(); at += copy) {
    if (!std::equal(digitsOf010030_25.begin(), digitsOf010030_25.end(), events.begin() + at)) {
      return testing::AssertionFailure() << "events " << at << " on differ";
    }
  }
  return testing::AssertionSuccess();
}

bool lists(const KzSkrivoPlugin& link, const std::string& destination) {
  for (const auto& listed : link.midiManager()->destinations()) {
    if (listed.name == destination) {
      return true;
    }
  }
  return false;
}

std::vector<std::string> inputConnections() {
  return testservices::jackConnections("Unknown MIDI Client:Unknown Input Port");
}

class KzMidiJack : public testing::Test {
protected:
  std::shared_ptr<KzSkrivoPlugin> connectedLink() {
    auto link = std::make_shared<KzSkrivoPlugin>();
    link->setDelegate(transport);
    link->connect();
    return link;
  }

  std::unique_ptr<PrivateJackServer> server = std::make_unique<PrivateJackServer>();
  LogLines log;
  std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();
};

TEST_F(KzMidiJack, EveryDestinationGetsTheDigitsAlsoOneThatAppearsLater) {
  MidiDumpPeer early(uniqueName("early"));
  const auto link = connectedLink();
  MidiDumpPeer late(uniqueName("late"));
  ASSERT_TRUE(eventually([&] { return lists(*link, late.name()); }));
  EXPECT_TRUE(testservices::waitForJackPort("Unknown MIDI Client:Unknown Output Port"));
  EXPECT_TRUE(testservices::waitForJackPort("Unknown MIDI Client:Unknown Input Port"));

  sendUntilReceived(*link, {&early, &late});
  EXPECT_TRUE(wholeCopiesOfTheDigits(early.waitForEvents(8)));
  EXPECT_TRUE(wholeCopiesOfTheDigits(late.waitForEvents(8)));
}

// Letting go of the link right after posting still delivers what was posted: teardown
// waits until the real-time side has taken every message, then for the end of the cycle
// that wrote the last of them (PipeWire drops that cycle's output when the client leaves
// within it). A new link each round, so that teardown meets the cycle at other points.
// A round in which the server missed a cycle proves nothing either way: JACK itself loses,
// cuts or repeats that cycle's MIDI. It runs again, and every other round must deliver all;
// clients slowed by a sanitizer miss their cycles in most rounds, hence many attempts.
TEST_F(KzMidiJack, TimecodesPostedJustBeforeTheLinkGoesStillArrive) {
  MidiDumpPeer peer(uniqueName("tablet"));
  const testservices::JackXrunCounter xruns;
  constexpr std::size_t posted = 8;
  constexpr int rounds = 16;
  constexpr int attempts = 16 * rounds;
  const std::size_t copy = digitsOf010030_25.size();
  int clean = 0;
  int attempt = 0;
  for (; attempt < attempts && clean < rounds; ++attempt) {
    const std::uint64_t missed = xruns.count();
    auto link = connectedLink();
    ASSERT_TRUE(eventually([&] { return lists(*link, peer.name()); }));
    const std::size_t before = peer.events().size();
    ASSERT_TRUE(eventually([&] {
      link->sendTimecode("01:00:30;25");
      return peer.waitForEvents(before + copy, std::chrono::seconds(1)).size() >= before + copy;
    })) << "attempt " << attempt << ": the new link never reached the tablet";
    const std::size_t reached = peer.waitForEvents(before + copy).size();
    for (std::size_t i = 0; i < posted; ++i) {
      link->sendTimecode("01:00:30;25");
    }
    link.reset();
    const MidiEvents events = peer.waitForEvents(reached + posted * copy);
    if (xruns.count() != missed) {
      continue;
    }
    ++clean;
    ASSERT_EQ(events.size(), reached + posted * copy)
        << "attempt " << attempt << "\n" << testing::PrintToString(log.lines());
    EXPECT_TRUE(wholeCopiesOfTheDigits(MidiEvents(events.begin() + static_cast<std::ptrdiff_t>(before), events.end())))
        << "attempt " << attempt;
  }
  EXPECT_EQ(clean, rounds) << "the server missed a cycle in " << attempt - clean << " of " << attempt << " rounds";
}

TEST_F(KzMidiJack, ANoteOnFromAPeerThatAppearsAfterConnectIsAPlayEvent) {
  const auto link = connectedLink();
  MidiSenderPeer peer(uniqueName("tablet"), playCommand);
  ASSERT_TRUE(transport->waitForEvents(1))
      << testing::PrintToString(link->midiManager()->sources().size()) << " sources, input from "
      << testing::PrintToString(testservices::jackConnections("Unknown MIDI Client:Unknown Input Port"));
  EXPECT_THAT(transport->events(), Each(Eq("play")));
}

// Present at connect: the source named Skrivo is chosen and connected, the other is not.
TEST_F(KzMidiJack, OnlyTheChosenOfThePresentSourcesIsConnected) {
  MidiSenderPeer keyboard(uniqueName("Keyboard"), rewindCommand);
  MidiSenderPeer tablet("Skrivo", playCommand);
  const auto link = connectedLink();
  ASSERT_TRUE(transport->waitForEvents(3));
  EXPECT_THAT(transport->events(), Each(Eq("play")));
  const std::vector<std::string> onlyTheTablet{"Skrivo:out"};
  EXPECT_TRUE(eventually([&] {
    return testservices::jackConnections("Unknown MIDI Client:Unknown Input Port") == onlyTheTablet;
  }));
}

bool logged(const LogLines& log, const std::string& line) {
  const auto lines = log.lines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The server starts (again): the link reaches it by itself, says so, and a tablet that joins
// gets the timecodes.
void expectTheLinkReachesTheServer(PrivateJackServer& server, KzSkrivoPlugin& link, const LogLines& log) {
  server.restart();
  MidiDumpPeer peer(uniqueName("tablet"));
  ASSERT_TRUE(eventually([&] { return logged(log, reachedLine); }));
  ASSERT_TRUE(eventually([&] { return lists(link, peer.name()); }));
  sendUntilReceived(link, {&peer});
  EXPECT_TRUE(wholeCopiesOfTheDigits(peer.waitForEvents(8)));
}

// Without a connect of its own: the link finds the server again when it is back.
TEST_F(KzMidiJack, SurvivesTheServerGoingAwayAndConnectsAgainByItself) {
  const auto link = connectedLink();
  log.clear();
  server->kill();
  ASSERT_TRUE(eventually([&] { return !log.lines().empty(); }));
  link->sendTimecode("01:00:30;25");
  link->sendTimecode("01:00:30;26");
  EXPECT_THAT(log.lines(), ElementsAre(serverGoneLine));
  expectTheLinkReachesTheServer(*server, *link, log);
  const auto lines = log.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), serverGoneLine), 1);
}

// The editor starts before the server: it says once what to start, keeps looking without a
// word, and sends from the moment the server runs.
TEST_F(KzMidiJack, AServerStartedAfterTheLinkIsFoundAndUsed) {
  server->kill();
  const auto link = connectedLink();
  std::this_thread::sleep_for(KzMidiServerWatch::interval * 3); // the editor runs a while alone
  EXPECT_THAT(log.lines(), ElementsAreArray(noServerLinesThen({"No sources found", "No destinations found"})));
  expectTheLinkReachesTheServer(*server, *link, log);
  const auto lines = log.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), noServerLine), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), reachedLine), 1);
}

// Neither is named Skrivo: the first the server lists is chosen, not the first by name.
TEST_F(KzMidiJack, WithoutATabletTheFirstSourceTheServerListsIsChosen) {
  MidiSenderPeer zeta(uniqueName("Zeta"), playCommand);
  MidiSenderPeer alpha(uniqueName("Alpha"), rewindCommand);
  const auto link = connectedLink();
  const std::vector<std::string> onlyZeta{zeta.name() + ":out"};
  EXPECT_TRUE(eventually([&] { return inputConnections() == onlyZeta; }))
      << testing::PrintToString(inputConnections());
  ASSERT_EQ(link->midiManager()->sources().size(), 2u);
  EXPECT_EQ(link->midiManager()->sources()[0].name, zeta.name());
}

// A bridge that names its clients otherwise carries the tablet's name as the pretty name.
TEST_F(KzMidiJack, ASourceWhoseClientShowsThePrettyNameSkrivoIsChosen) {
  MidiSenderPeer keyboard(uniqueName("Keyboard"), rewindCommand);
  InProcessJackPeer bridged(uniqueName("rtp-peer"), Direction::source);
  bridged.setClientPrettyName("Skrivo");
  bridged.activate();
  const auto link = connectedLink();
  const std::vector<std::string> onlyTheBridge{bridged.portName()};
  EXPECT_TRUE(eventually([&] { return inputConnections() == onlyTheBridge; }))
      << testing::PrintToString(inputConnections());
}

TEST_F(KzMidiJack, ThePortsKeepTheirNamesAndCarryPrettyNames) {
  InProcessJackPeer reader(uniqueName("patchbay"), Direction::destination);
  reader.activate();
  const auto link = connectedLink();
  // PipeWire hands metadata on a moment after it is set.
  const auto eventuallyNamed = [&](const std::string& port, const std::string& name) {
    return eventually([&] { return reader.prettyNameOf(port) == name; });
  };
  EXPECT_TRUE(eventuallyNamed("Unknown MIDI Client:Unknown Output Port", "Skrivo timecode out"));
  EXPECT_TRUE(eventuallyNamed("Unknown MIDI Client:Unknown Input Port", "Skrivo commands in"));
  EXPECT_TRUE(reader.setPortPrettyName("Tablet in"));
  EXPECT_TRUE(eventuallyNamed(reader.portName(), "Tablet in"));
}

// The session service marks its ports; other endpoints are not of a network session.
TEST_F(KzMidiJack, EndpointsOfTheNetworkSessionCarryTheFlag) {
  InProcessJackPeer session(uniqueName("iPad"), Direction::destination);
  session.setPortProperty("apple.midirtp.session", "Skrivo Session");
  session.activate();
  InProcessJackPeer plain(uniqueName("synth"), Direction::destination);
  plain.activate();
  const auto link = connectedLink();
  std::map<std::string, bool> flags;
  for (const auto& destination : link->midiManager()->destinations()) {
    flags[destination.name] = destination.networkSession;
  }
  EXPECT_EQ(flags, (std::map<std::string, bool>{{session.portName().substr(0, session.portName().find(':')), true},
                                                 {plain.portName().substr(0, plain.portName().find(':')), false}}));
}

// The tablet joins after connect and sends in the very cycle it is connected, while every
// core is busy: that first command is typed. The tablet is a process of its own, as it would
// be (JACK's cross-process hand-over is invisible to ThreadSanitizer within one process).
TEST_F(KzMidiJack, ALateSourceThatSendsAtOnceHasItsFirstCommandTyped) {
  const auto link = connectedLink();
  std::atomic<bool> loading{true};
  std::vector<std::thread> load;
  for (unsigned core = 0; core < std::max(2u, std::thread::hardware_concurrency()); ++core) {
    load.emplace_back([&loading] {
      while (loading.load(std::memory_order_relaxed)) {
      }
    });
  }
  const std::string name = uniqueName("tablet");
  testservices::ChildProcess tablet({SEND_ONCE_PEER, name, "90", "5E", "7F"});
  const bool typed = transport->waitForEvents(1);
  loading = false;
  for (auto& thread : load) {
    thread.join();
  }
  EXPECT_TRUE(typed);
  EXPECT_THAT(transport->events(), ElementsAre("play"));
}

// JACK lists a client's ports before the client is active, and refuses to connect them until
// it is: the link connects the source once JACK takes the connection, in time for the first
// command it sends.
TEST_F(KzMidiJack, ASourceListedBeforeItsClientIsActiveIsConnectedOnceItIs) {
  const auto link = connectedLink();
  testservices::ChildProcess tablet({SEND_ONCE_PEER, "--activate-after", "500", uniqueName("tablet"), "90", "5B", "7F"});
  EXPECT_TRUE(transport->waitForEvents(1));
  EXPECT_THAT(transport->events(), ElementsAre("rewind"));
  EXPECT_THAT(log.lines(), Each(testing::Not(testing::HasSubstr("Connecting to MIDI source"))));
}

// A server that hangs (stopped, not dead) while the last effect goes: the link lets go of
// its client within about a second, says so once, and does not wait for the server.
TEST_F(KzMidiJack, LettingGoWhileTheServerHangsReturnsWithinASecond) {
  MidiDumpPeer peer(uniqueName("tablet"));
  auto link = connectedLink();
  ASSERT_TRUE(eventually([&] { return lists(*link, peer.name()); }));
  const pid_t pid = server->pid();
  ASSERT_GT(pid, 0);
  log.clear();
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  // Should the link wait for the server after all, the server resumes in time to end the case.
  std::jthread resume([pid](std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    never.wait_for(lock, stop, std::chrono::seconds(5), [] { return false; });
    kill(pid, SIGCONT);
  });
  link->sendTimecode("01:00:30;25");
  const auto started = std::chrono::steady_clock::now();
  link.reset();
  const auto took = std::chrono::steady_clock::now() - started;
  resume.request_stop();
  EXPECT_LT(took, std::chrono::milliseconds(1200));
  EXPECT_THAT(log.lines(), ElementsAre("Error (Dispose MIDI client): -10813:The MIDI server does not answer; the "
                                       "client was left to it"));
}

// With no server the link logs, never starts one, and works without MIDI.
TEST(KzMidiJackWithoutServer, TheLinkLogsAndWorksWithoutMidi) {
  const std::string absent = uniqueName("absent");
  setenv("JACK_DEFAULT_SERVER", absent.c_str(), 1);
  unsetenv("JACK_NO_START_SERVER");
  LogLines log;
  const auto transport = std::make_shared<RecordingTransport>();
  {
    KzSkrivoPlugin link;
    link.setDelegate(transport);
    link.connect();
    link.sendTimecode("01:00:30;25");
    link.processPacketList(packets({playCommand}));
    transport->waitForEvents(1);
  }
  setenv("JACK_NO_START_SERVER", "1", 1);
  EXPECT_FALSE(testservices::jackServerRunning());
  EXPECT_THAT(log.lines(), ElementsAreArray(noServerLinesThen({"No sources found", "No destinations found"})));
  EXPECT_THAT(transport->events(), ElementsAre("play"));
}

} // namespace
