// The link over the in-process MIDI service.
#include "LinkTestSupport.h"

#include "link/KzSkrivoPlugin.h"
#include "MidiTestDouble.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <future>
#include <map>
#include <thread>

using namespace linktest;
using platform::midi::EndpointRef;
using skrivotest::TestMidiService;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

namespace {

using Bytes = std::vector<std::uint8_t>;
// A whole three-byte MIDI message: note-on status on channel 1, the note, then full velocity. The
// link acts on a packet only when all three bytes match, as the Packets cases below show.
const Bytes rewindCommand{0x90, 0x5B, 0x7F};

// Shared state of the tests: the link talks to `service` in place of a MIDI system, its transport
// events end up in `transport`, and what it logs is read from `log`. Endpoints and failures that
// connect() should meet must be set on `service` before connectedLink() is called.
class KzSkrivoPluginTest : public testing::Test {
protected:
  // The caller must keep the returned pointer for as long as it needs the link: destroying the
  // link closes its MIDI client. The delegate is set before connect(), so a command from a source
  // finds it from the start.
  std::shared_ptr<KzSkrivoPlugin> connectedLink() {
    auto link = std::make_shared<KzSkrivoPlugin>(service);
    link->setDelegate(transport);
    link->connect();
    return link;
  }
  // Every packet list the destination got, each flattened to bytes.
  std::vector<Bytes> sentTo(EndpointRef destination) const {
    // The borders between packets are lost but those between lists are kept, so the size of the
    // result is the number of sends.
    std::vector<Bytes> sends;
    for (const auto& list : service->received(destination)) {
      sends.push_back(bytesOf(list));
    }
    return sends;
  }

  // Declared first, so it is destroyed after the service and the transport.
  LogLines log;
  std::shared_ptr<TestMidiService> service = std::make_shared<TestMidiService>();
  // The fixture holds the owning reference. The link does not own its delegate, so resetting this
  // pointer leaves the link without one.
  std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();
};

const auto play = packets({{0x90, 0x5E, 0x7F}});
const Bytes fastForwardCommand{0x90, 0x5C, 0x7F};
const Bytes playCommand{0x90, 0x5E, 0x7F};

// A command sent after the others, and the event it gives.
struct Marker {
  // The second byte is read as the note, so a command here needs at least two bytes.
  Bytes command;
  std::string event;
};
// The markers copy the commands above when they are initialised, so these definitions must stay
// after them in this file.
const Marker playMarker{playCommand, "play"};
const Marker rewindMarker{rewindCommand, "rewind"};
const Marker fastForwardMarker{fastForwardCommand, "fastForward"};

// A marker whose note none of the commands carries, so that an event typed by mistake for one
// of them cannot pass for the marker's.
Marker markerApartFrom(const std::vector<Bytes>& commands) {
  // Tried in this order. A case that sends note 0x5E at low velocity skips the play marker and
  // gets the rewind one; a case with 0x5B and 0x5C gets play, as does one with no commands.
  for (const Marker& marker : {playMarker, rewindMarker, fastForwardMarker}) {
    // Searches the whole packet, not just its second byte, so the notes of a packet that holds two
    // messages are both found.
    const auto carries = [&](const Bytes& bytes) {
      return std::find(bytes.begin(), bytes.end(), marker.command[1]) != bytes.end();
    };
    if (std::none_of(commands.begin(), commands.end(), carries)) {
      return marker;
    }
  }
  // Reached only when the commands carry all three notes between them.
  return playMarker;
}

// Commands are typed on the link's own thread, in order: the marker, sent after them, is
// typed once all of them have been. The first `expected` events and the one after them, which
// is the marker's when exactly the expected events were typed before it.
std::vector<std::string> eventsThroughMarker(KzSkrivoPlugin& link, RecordingTransport& transport,
                                             const std::vector<Bytes>& commands, std::size_t expected,
                                             const Marker& marker) {
  // The marker goes in a list of its own, after the commands, so it stands behind them in the
  // link's queue.
  link.processPacketList(packets(commands));
  link.processPacketList(packets({marker.command}));
  // Waits for one event more than expected, the marker's: for the two-packet case, three events.
  // The result is not checked, because a missing event shows in the caller's comparison.
  transport.waitForEvents(expected + 1);
  auto events = transport.events();
  // The minimum keeps resize() from padding a short result with empty names. Cutting the rest
  // still exposes a wrong event: with none expected, a typed {"play", "rewind"} becomes {"play"},
  // which differs from the marker's {"rewind"}.
  events.resize(std::min(events.size(), expected + 1));
  return events;
}

std::vector<std::string> followedBy(std::vector<std::string> events, const Marker& marker) {
  events.push_back(marker.event);
  return events;
}

// Case names for CTest: the letters and digits of a description.
std::string caseName(const std::string& description) {
  std::string name;
  for (const char c : description) {
    // The cast is needed because isalnum is undefined for a negative char other than EOF.
    if (std::isalnum(static_cast<unsigned char>(c))) {
      name += c;
    }
  }
  return name;
}

TEST_F(KzSkrivoPluginTest, CreatesTheClientAndPortsUnderTheirNames) {
  service->addSource("Skrivo");
  service->addDestination("Skrivo");
  const auto link = connectedLink();
  EXPECT_THAT(service->clientNames(), ElementsAre("Unknown MIDI Client"));
  // The order counts: the output port is created before the input port, which the lines of the
  // failure cases below follow too.
  EXPECT_THAT(service->portNames(), ElementsAre("Unknown MIDI Client:Unknown Output Port",
                                                "Unknown MIDI Client:Unknown Input Port"));
  // With a source and a destination present, a connection that succeeds logs nothing.
  EXPECT_THAT(log.lines(), IsEmpty());
}

struct ChoiceCase {
  std::string name;
  std::vector<std::string> sources;
  // Index into `sources`, counted from 0.
  std::size_t chosen;
};
// GoogleTest finds this by the type of the parameter and prints the case's name instead of its raw
// bytes.
void PrintTo(const ChoiceCase& choice, std::ostream* out) { *out << choice.name; }

// The fixture itself has no parameter, because the plain TEST_F cases use it too; the parameter
// interface is added here.
class KzSkrivoPluginChoice : public KzSkrivoPluginTest,
                             public testing::WithParamInterface<ChoiceCase> {};

TEST_P(KzSkrivoPluginChoice, ReceivesFromTheChosenSourceOnly) {
  // Filled in the order of the case's names, so `chosen` indexes both lists.
  std::vector<EndpointRef> refs;
  for (const auto& name : GetParam().sources) {
    refs.push_back(service->addSource(name));
  }
  service->addDestination("Tablet");
  const auto link = connectedLink();
  EXPECT_THAT(service->connectedSources(), ElementsAre(refs[GetParam().chosen]));
  // Plays come from all the sources, but one is connected, so one "play" is expected however many
  // sources the case has.
  for (const auto ref : refs) {
    service->emit(ref, play);
  }
  // Typed in order: once the chosen source's rewind is typed, any play is too.
  service->emit(refs[GetParam().chosen], packets({rewindCommand}));
  EXPECT_TRUE(eventually([&] {
    const auto events = transport->events();
    return !events.empty() && events.back() == "rewind";
  }));
  EXPECT_THAT(transport->events(), ElementsAre("play", "rewind"));
}

// An exact "Skrivo" wins over position, the first such one wins among equals, and without one the
// first source is taken. In FirstNamedSkrivo the upper-case name at index 0 is passed over for
// index 1.
INSTANTIATE_TEST_SUITE_P(Rules, KzSkrivoPluginChoice,
                         testing::Values(ChoiceCase{"NamedSkrivo", {"Keyboard", "Skrivo"}, 1},
                                         ChoiceCase{"First", {"A", "B"}, 0},
                                         ChoiceCase{"LetterCaseCounts", {"A", "skrivo"}, 0},
                                         ChoiceCase{"FirstNamedSkrivo", {"SKRIVO", "Skrivo", "Skrivo"}, 1}));

TEST_F(KzSkrivoPluginTest, LogsMissingSourcesAndStillChoosesADestination) {
  const auto destination = service->addDestination("Tablet");
  const auto link = connectedLink();
  EXPECT_THAT(log.lines(), ElementsAre("No sources found"));
  // The destination has another name than "Skrivo" and is still served.
  link->sendTimecode("00:00:00:01");
  EXPECT_EQ(sentTo(destination).size(), 1u);
}

TEST_F(KzSkrivoPluginTest, LogsMissingSourcesThenMissingDestinations) {
  const auto link = connectedLink();
  // Sources are looked for before destinations, and the lack of the first does not stop the search
  // for the second.
  EXPECT_THAT(log.lines(), ElementsAre("No sources found", "No destinations found"));
}

TEST_F(KzSkrivoPluginTest, EndpointsWithoutReadablePropertiesHaveAnUnknownName) {
  service->addNamelessSource();
  // The second argument marks the source as a network session, which the manager's list must carry
  // through.
  service->addSource("Skrivo", true);
  const auto link = connectedLink();
  const auto sources = link->midiManager()->sources();
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[0].name, "Unknown name");
  EXPECT_EQ(sources[1].name, "Skrivo");
  EXPECT_TRUE(sources[1].networkSession);
}

struct FailureCase {
  std::string name;
  TestMidiService::Call call;
  // The complete log in order, from the building of the link to the end of its destruction.
  std::vector<std::string> lines;
  // The usual status, so that a case names one only when it needs another, as ClientRefused does.
  platform::midi::Status status = platform::midi::status::serverUnavailable;
};
void PrintTo(const FailureCase& failure, std::ostream* out) { *out << failure.name; }

class KzSkrivoPluginFailure : public KzSkrivoPluginTest,
                              public testing::WithParamInterface<FailureCase> {};

// Creation goes on after a failed step; the link keeps working without what failed.
TEST_P(KzSkrivoPluginFailure, LogsTheFailedStepAndGoesOn) {
  service->addSource("Skrivo");
  service->addDestination("Tablet");
  // Set before the link exists and left in place, so it reaches the steps of connect(), the send,
  // and the disposals when the link is destroyed.
  service->fail(GetParam().call, GetParam().status);
  {
    // The inner block destroys the link before the log is read. Without it the lines of the two
    // disposal cases would not have been written yet.
    const auto link = connectedLink();
    link->sendTimecode("01:00:00:00");
    // Handed to the link directly rather than emitted by the source, so that the command arrives
    // even when the client, the input port or the connection failed.
    link->processPacketList(play);
    // The command is typed on the link's own thread, so the test waits for it before the block
    // ends and destroys the link.
    transport->waitForEvents(1);
  }
  EXPECT_THAT(log.lines(), ElementsAreArray(GetParam().lines));
  EXPECT_THAT(transport->events(), ElementsAre("play"));
}

const std::string unavailable = "-10801:The MIDI server is not running";
const std::string noClient = "-10802:There is no MIDI client";

// One failure can bring later ones. Without a client both ports fail with -10802 and no endpoints
// are found, although the fixture added them; with no destination, the timecode then logs nothing.
// Without the output port, connecting goes well and the send fails with -10804. Without the input
// port, it is the connection to the source that fails.
INSTANTIATE_TEST_SUITE_P(
    Steps, KzSkrivoPluginFailure,
    testing::Values(
        // No server: the failed steps as the system logs them, then what to start, once.
        FailureCase{"NoServer", TestMidiService::Call::createClient,
                    noServerLinesThen({"No sources found", "No destinations found"})},
        FailureCase{"ClientRefused", TestMidiService::Call::createClient,
                    {"Error (Create MIDI client): -10812:The MIDI server did not take the client",
                     "Error (Create output MIDI port): " + noClient,
                     "Error (Create input MIDI port): " + noClient, "No sources found",
                     "No destinations found"},
                    platform::midi::status::clientRefused},
        FailureCase{"CreateOutputPort", TestMidiService::Call::createOutputPort,
                    {"Error (Create output MIDI port): " + unavailable,
                     "Error (Sending MIDI): -10804:There is no such MIDI port"}},
        FailureCase{"CreateInputPort", TestMidiService::Call::createInputPort,
                    {"Error (Create input MIDI port): " + unavailable,
                     "Error (Connecting to MIDI source): -10804:There is no such MIDI port"}},
        FailureCase{"ConnectSource", TestMidiService::Call::connectSource,
                    {"Error (Connecting to MIDI source): " + unavailable}},
        FailureCase{"DisposeOutputPort", TestMidiService::Call::disposeOutputPort,
                    {"Error (Dispose MIDI port): " + unavailable}},
        FailureCase{"DisposeClient", TestMidiService::Call::disposeClient,
                    {"Error (Dispose MIDI client): " + unavailable}}));

TEST_F(KzSkrivoPluginTest, AFailedDisconnectionIsLoggedAndTheSourceStillDropped) {
  const auto source = service->addSource("Skrivo");
  const auto link = connectedLink();
  // Set after connect(), so the connection itself succeeds and only its undoing fails.
  service->fail(TestMidiService::Call::disconnectSource, platform::midi::status::serverUnavailable);
  service->remove(source);
  // The first line comes from connect(), as the log was not cleared after it.
  EXPECT_THAT(log.lines(), ElementsAre("No destinations found",
                                       "Error (Disconnecting from MIDI source): " + unavailable));
  EXPECT_THAT(link->midiManager()->sources(), IsEmpty());
}

TEST_F(KzSkrivoPluginTest, AFailedDestinationIsLoggedAndTheOthersAreServed) {
  const auto first = service->addDestination("A");
  const auto failing = service->addDestination("B");
  const auto last = service->addDestination("C");
  // The failing destination lies between two good ones, so the test covers one served before the
  // failure and one after it.
  service->failDelivery(failing, platform::midi::status::connectionFailed);
  const auto link = connectedLink();
  // Drops the line about missing sources that connect() logged.
  log.clear();
  link->sendTimecode("1:2");
  EXPECT_THAT(log.lines(),
              ElementsAre("Error (Sending MIDI): -10806:The MIDI ports could not be connected"));
  // Both got the same bytes; the next line makes sure that this is not two empty results.
  EXPECT_EQ(sentTo(first), sentTo(last));
  EXPECT_EQ(sentTo(first).size(), 1u);
}

struct CommandCase {
  std::string what;
  // Each inner vector becomes one packet, and the packets of a case go out in one list.
  std::vector<Bytes> packets;
  std::vector<std::string> events;
};
void PrintTo(const CommandCase& command, std::ostream* out) { *out << caseName(command.what); }

class KzSkrivoPluginCommands : public KzSkrivoPluginTest,
                               public testing::WithParamInterface<CommandCase> {};

TEST_P(KzSkrivoPluginCommands, TurnsPacketsIntoTransportEvents) {
  // Not connected: packets handed in directly are turned into events without a client or a port.
  KzSkrivoPlugin link(service);
  link.setDelegate(transport);
  // For the plain play case this is the rewind marker, so the events compared are "play", then
  // "rewind".
  const Marker marker = markerApartFrom(GetParam().packets);
  EXPECT_THAT(eventsThroughMarker(link, *transport, GetParam().packets, GetParam().events.size(), marker),
              ElementsAreArray(followedBy(GetParam().events, marker)))
      << GetParam().what;
}

// A command must be a whole packet with the exact status, note and velocity. The same two messages
// give no event as six bytes in one packet, yet "rewind" and "fastForward" as two packets. The
// rejected cases expect an empty list, so the marker must be the first event typed.
INSTANTIATE_TEST_SUITE_P(
    Packets, KzSkrivoPluginCommands,
    testing::Values(
        CommandCase{"play", {{0x90, 0x5E, 0x7F}}, {"play"}},
        CommandCase{"low velocity", {{0x90, 0x5E, 0x40}}, {}},
        CommandCase{"note off", {{0x80, 0x5E, 0x7F}}, {}},
        CommandCase{"channel 2", {{0x91, 0x5E, 0x7F}}, {}},
        CommandCase{"rewind on channel 2", {{0x91, 0x5B, 0x7F}}, {}},
        CommandCase{"channel 16", {{0x9F, 0x5E, 0x7F}}, {}},
        CommandCase{"other note", {{0x90, 0x5D, 0x7F}}, {}},
        CommandCase{"two messages in one packet", {{0x90, 0x5B, 0x7F, 0x90, 0x5C, 0x7F}}, {}},
        CommandCase{"two packets", {{0x90, 0x5B, 0x7F}, {0x90, 0x5C, 0x7F}}, {"rewind", "fastForward"}}));

TEST_F(KzSkrivoPluginTest, CallsOnlyTheEventsTheDelegateHas) {
  // The flags say which events the delegate has: play, but neither rewind nor fast forward.
  const auto onlyPlay = std::make_shared<RecordingTransport>(true, false, false);
  KzSkrivoPlugin link(service);
  link.setDelegate(onlyPlay);
  // Play is the only event it has: a rewind or fast forward typed by mistake shows before it.
  EXPECT_THAT(eventsThroughMarker(link, *onlyPlay, {rewindCommand, fastForwardCommand, playCommand}, 1, playMarker),
              ElementsAre("play", "play"));
}

TEST_F(KzSkrivoPluginTest, CommandsWithoutADelegateAreDropped) {
  KzSkrivoPlugin link(service);
  // A command that comes before any delegate is set must not be kept for the one set next.
  link.processPacketList(play);
  link.setDelegate(transport);
  link.setDelegate(nullptr);
  link.processPacketList(play);
  EXPECT_THAT(transport->events(), IsEmpty());
}

struct DigitCase {
  std::string timecode;
  std::string oldTC; // empty: a whole sendTimecode
  Bytes sent;
};
// The old timecode is part of the name, so a difference cannot be mistaken for a whole send:
// "01000001Against01000000".
void PrintTo(const DigitCase& digits, std::ostream* out) {
  *out << caseName(digits.timecode) << (digits.oldTC.empty() ? "" : "Against" + caseName(digits.oldTC));
}

class KzSkrivoPluginDigits : public KzSkrivoPluginTest,
                             public testing::WithParamInterface<DigitCase> {};

// Each call reaches the destination as one packet list: its messages leave together.
TEST_P(KzSkrivoPluginDigits, SendsOneControlChangePerDigitFromTheRight) {
  const auto destination = service->addDestination("Skrivo");
  const auto link = connectedLink();
  if (GetParam().oldTC.empty()) {
    link->sendTimecode(GetParam().timecode);
  } else {
    link->sendTimecodeDifference(GetParam().timecode, GetParam().oldTC);
  }
  EXPECT_THAT(sentTo(destination), ElementsAre(GetParam().sent));
}

// Controllers 0x41 to 0x48 stand for the digits from the right, and the value is the digit's ASCII
// code: "1:2" gives 0x32 on 0x41, then 0x31 on 0x42. Separators of either kind are skipped. A
// timecode of more than eight digits keeps its first eight, so "01:02:03:04:05" is sent as
// 01020304, its last 4 on 0x41. A difference sends just the changed digits: 01001000 against
// 01000929 differs in the last four. Old and new are lined up from the left, so against "01:00"
// the last four positions are the ones lacking.
INSTANTIATE_TEST_SUITE_P(
    Examples, KzSkrivoPluginDigits,
    testing::Values(
        DigitCase{"01:00:00;00", "",
                  {0xB0, 0x41, 0x30, 0xB0, 0x42, 0x30, 0xB0, 0x43, 0x30, 0xB0, 0x44, 0x30,
                   0xB0, 0x45, 0x30, 0xB0, 0x46, 0x30, 0xB0, 0x47, 0x31, 0xB0, 0x48, 0x30}},
        DigitCase{"01:00:30;25", "",
                  {0xB0, 0x41, 0x35, 0xB0, 0x42, 0x32, 0xB0, 0x43, 0x30, 0xB0, 0x44, 0x33,
                   0xB0, 0x45, 0x30, 0xB0, 0x46, 0x30, 0xB0, 0x47, 0x31, 0xB0, 0x48, 0x30}},
        DigitCase{"00:00:00:100", "",
                  {0xB0, 0x41, 0x30, 0xB0, 0x42, 0x31, 0xB0, 0x43, 0x30, 0xB0, 0x44, 0x30,
                   0xB0, 0x45, 0x30, 0xB0, 0x46, 0x30, 0xB0, 0x47, 0x30, 0xB0, 0x48, 0x30}},
        DigitCase{"01:02:03:04:05", "",
                  {0xB0, 0x41, 0x34, 0xB0, 0x42, 0x30, 0xB0, 0x43, 0x33, 0xB0, 0x44, 0x30,
                   0xB0, 0x45, 0x32, 0xB0, 0x46, 0x30, 0xB0, 0x47, 0x31, 0xB0, 0x48, 0x30}},
        DigitCase{"1:2", "", {0xB0, 0x41, 0x32, 0xB0, 0x42, 0x31}},
        DigitCase{"01:00:00:01", "01:00:00:00", {0xB0, 0x41, 0x31}},
        DigitCase{"01:00:10:00", "01:00:09:29",
                  {0xB0, 0x41, 0x30, 0xB0, 0x42, 0x30, 0xB0, 0x43, 0x30, 0xB0, 0x44, 0x31}},
        // Positions that a shorter old timecode lacks count as changed.
        DigitCase{"01:00:00:00", "01:00",
                  {0xB0, 0x41, 0x30, 0xB0, 0x42, 0x30, 0xB0, 0x43, 0x30, 0xB0, 0x44, 0x30}}));

TEST_F(KzSkrivoPluginTest, SendsNothingWithoutDigitsOrBeforeConnect) {
  const auto destination = service->addDestination("Skrivo");
  KzSkrivoPlugin link(service);
  // Sending before connect() must not create a client by itself, which the next line checks.
  link.sendTimecode("01:00:00:00");
  EXPECT_THAT(service->clientNames(), IsEmpty());
  link.connect();
  // Without a digit there is nothing to send, not even an empty list; the same holds for a
  // difference between equal timecodes.
  link.sendTimecode("--:--");
  link.sendTimecodeDifference("01:00", "01:00");
  EXPECT_THAT(sentTo(destination), IsEmpty());
}

TEST_F(KzSkrivoPluginTest, ASourceAddedAfterConnectIsReceived) {
  service->addDestination("Tablet");
  const auto link = connectedLink();
  // Nothing calls connect() again: the link must notice the new source and connect to it on its
  // own.
  const auto late = service->addSource("Skrivo");
  service->emit(late, play);
  transport->waitForEvents(1);
  EXPECT_THAT(transport->events(), ElementsAre("play"));
  service->remove(late);
  // Removal has to clear both the manager's list and the connection held at the service.
  EXPECT_THAT(link->midiManager()->sources(), IsEmpty());
  EXPECT_THAT(service->connectedSources(), IsEmpty());
}

TEST_F(KzSkrivoPluginTest, DestinationsAreListedAsTheyComeAndGo) {
  const auto link = connectedLink();
  const auto late = service->addDestination("Skrivo");
  ASSERT_EQ(link->midiManager()->destinations().size(), 1u);
  EXPECT_EQ(link->midiManager()->destinations()[0].endpoint, late);
  service->remove(late);
  EXPECT_THAT(link->midiManager()->destinations(), IsEmpty());
}

TEST_F(KzSkrivoPluginTest, ASecondConnectReplacesTheManager) {
  service->addSource("Skrivo");
  const auto link = connectedLink();
  const auto first = link->midiManager();
  link->connect();
  EXPECT_NE(link->midiManager(), first);
  // Both clients are expected here, while `first` is still held.
  EXPECT_THAT(service->clientNames(), ElementsAre("Unknown MIDI Client", "Unknown MIDI Client"));
}

TEST_F(KzSkrivoPluginTest, TheServerGoingAwayIsLoggedOnceAndSendsAreDropped) {
  const auto destination = service->addDestination("Skrivo");
  const auto link = connectedLink();
  // Clears the line about missing sources, so the one line expected below is about the server.
  log.clear();
  service->stopServer();
  link->sendTimecode("01:00:00:00");
  // The send after the server has gone adds no line of its own.
  EXPECT_THAT(log.lines(), ElementsAre(serverGoneLine));
  EXPECT_THAT(sentTo(destination), IsEmpty());
}

// The link looks for a server every second while it has none, silently, and says once
// that it reached one; from then on the timecodes go out.
void expectReachedAfterLooking(TestMidiService& service, KzSkrivoPlugin& link, LogLines& log,
                               EndpointRef destination, const std::function<void()>& serverStarts) {
  // Counted from here, as the link may have asked before. Two further requests show that it keeps
  // asking, rather than that one attempt was under way.
  const std::size_t asked = service.clientRequests();
  // A fatal assertion in a helper leaves this function but not the test that called it, whose
  // later checks still run.
  ASSERT_TRUE(eventually([&] { return service.clientRequests() >= asked + 2; }))
      << "the link did not look for the server";
  // Sent while there is no server, so it must be dropped. The single list expected at the end also
  // shows that it was not saved up for later.
  link.sendTimecode("01:00:00:00");
  EXPECT_THAT(service.received(destination), IsEmpty());
  // How the server comes back is left to the caller: one test lifts a failure it had set, the
  // other restarts a stopped server.
  serverStarts();
  // Waits until the line about the reached server is the last one, so that the next timecode finds
  // a working connection.
  ASSERT_TRUE(eventually([&] {
    const auto lines = log.lines();
    return !lines.empty() && lines.back() == reachedLine;
  }));
  link.sendTimecode("01:00:00:00");
  EXPECT_EQ(service.received(destination).size(), 1u);
}

TEST_F(KzSkrivoPluginTest, AServerThatStartsAfterConnectIsReached) {
  const auto destination = service->addDestination("Skrivo");
  // Stays in force until the callback below sets the status back to ok, so the repeated attempts
  // fail too.
  service->fail(TestMidiService::Call::createClient, platform::midi::status::serverUnavailable);
  const auto link = connectedLink();
  EXPECT_THAT(log.lines(), ElementsAreArray(noServerLinesThen({"No sources found", "No destinations found"})));
  expectReachedAfterLooking(*service, *link, log, destination,
                            [&] { service->fail(TestMidiService::Call::createClient, platform::midi::status::ok); });
  // Sources are looked for again once the server is reached, hence the second "No sources found".
  // The destination is found this time, so its line does not come back.
  EXPECT_THAT(log.lines(), ElementsAreArray(noServerLinesThen({"No sources found", "No destinations found",
                                       "No sources found", reachedLine})));
}

// A server that refuses the client is asked again too, without a line each time.
TEST_F(KzSkrivoPluginTest, ARefusedClientIsAskedForAgainQuietly) {
  service->fail(TestMidiService::Call::createClient, platform::midi::status::clientRefused);
  const auto link = connectedLink();
  // A snapshot, because connect() logs the refusal; the attempts that follow must leave the log as
  // it is.
  const auto linesAtConnect = log.lines();
  const std::size_t asked = service->clientRequests();
  ASSERT_TRUE(eventually([&] { return service->clientRequests() >= asked + 2; }));
  EXPECT_EQ(log.lines(), linesAtConnect);
}

TEST_F(KzSkrivoPluginTest, AServerThatComesBackIsReachedAgain) {
  const auto destination = service->addDestination("Skrivo");
  const auto link = connectedLink();
  log.clear();
  service->stopServer();
  expectReachedAfterLooking(*service, *link, log, destination, [&] { service->startServer(); });
  EXPECT_THAT(log.lines(), ElementsAre(serverGoneLine, "No sources found", reachedLine));
}

TEST_F(KzSkrivoPluginTest, DestroyingTheLinkClosesItsClient) {
  service->addSource("Skrivo");
  // The temporary is the sole owner, so reset() destroys the link on this line.
  connectedLink().reset();
  EXPECT_THAT(service->clientNames(), IsEmpty());
  EXPECT_THAT(service->connectedSources(), IsEmpty());
}

// Clearing the delegate waits for the event that runs; later packets find none.
TEST_F(KzSkrivoPluginTest, ClearingTheDelegateWaitsForARunningEvent) {
  const auto source = service->addSource("Skrivo");
  const auto link = connectedLink();
  std::promise<void> entered;
  // The callback tells the test that the event has begun, and the event then stays held until
  // release(). One event is expected: a second set_value() on the promise would throw.
  transport->holdEvents([&] { entered.set_value(); });
  // Emitted on a thread of its own, so the test can go on while the event is held.
  std::thread command([&] { service->emit(source, play); });
  entered.get_future().wait();
  std::atomic<bool> cleared{false};
  // Written by the clearing thread and read after its join(), so it needs no lock.
  std::vector<std::string> eventsWhenCleared;
  std::thread clearing([&] {
    link->setDelegate(nullptr);
    // Copied as soon as setDelegate() returns. Finding "play" in it shows that the event had
    // finished by then, and not just at some later time.
    eventsWhenCleared = transport->events();
    cleared = true;
  });
  // Gives setDelegate() time to return if it did not wait. On a slow machine the check can miss a
  // mistake, but it cannot fail wrongly.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(cleared);
  transport->release();
  command.join();
  clearing.join();
  EXPECT_THAT(eventsWhenCleared, ElementsAre("play"));
  service->emit(source, play);
  EXPECT_THAT(transport->events(), ElementsAre("play"));
}

TEST_F(KzSkrivoPluginTest, TheLinkDoesNotOwnItsDelegate) {
  KzSkrivoPlugin link(service);
  link.setDelegate(transport);
  EXPECT_EQ(link.delegate(), transport);
  const std::weak_ptr<RecordingTransport> watched = transport;
  // The fixture held the only owning pointer. Had the link kept one too, the weak pointer would
  // not have expired.
  transport.reset();
  EXPECT_TRUE(watched.expired());
  EXPECT_EQ(link.delegate(), nullptr);
}

// Thread t's post p as tN:0P:PP:00 (hours tens = the thread, then the three digits of p).
std::string postedTimecode(int thread, int post) {
  // Adding 1000 and cutting the first character pads to three digits, for posts below 1000: post
  // 42 of thread 2 gives "042", then "20:00:42:00". The thread must be a single digit.
  const std::string number = std::to_string(1000 + post).substr(1);
  return std::to_string(thread) + "0:0" + number[0] + ":" + number.substr(1) + ":00";
}

// Each thread posts its own numbered timecodes; every one arrives whole and each thread's
// arrive in the order posted, unless the full queue made the oldest give way (counted).
TEST_F(KzSkrivoPluginTest, PostsFromSeveralThreadsArriveWholeAndInOrder) {
  const auto destination = service->addDestination("Skrivo");
  constexpr int threads = 4;
  constexpr int posts = 100;
  std::uint64_t dropped = 0;
  {
    // The link is destroyed at the end of this block. Its drop count has to be read before that,
    // and the received lists are read after it, when no more can be sent.
    const auto link = connectedLink();
    std::vector<std::thread> posters;
    for (int thread = 0; thread < threads; ++thread) {
      posters.emplace_back([&link, thread] {
        for (int post = 0; post < posts; ++post) {
          link->sendTimecode(postedTimecode(thread, post));
        }
      });
    }
    for (auto& poster : posters) {
      poster.join();
    }
    dropped = link->droppedTimecodeCount();
  }
  const auto sends = service->received(destination);
  // A timecode is either received or counted as dropped, so the two add up to the 400 posted.
  EXPECT_EQ(sends.size() + dropped, static_cast<std::size_t>(threads * posts));
  std::map<int, int> lastOfThread;
  for (const auto& list : sends) {
    // Fatal, because the fixed positions read below need all eight digits.
    ASSERT_EQ(list.size(), 8u);
    std::string digits; // the timecode's digits, rightmost first
    for (const auto packet : list) {
      digits += static_cast<char>(packet.bytes[2]);
    }
    // "20:00:42:00" reads "00240002" from the right: position 7 holds the thread, 2, and positions
    // 4, 3 and 2 hold the post, 042.
    const int thread = digits[7] - '0';
    const int post = (digits[4] - '0') * 100 + (digits[3] - '0') * 10 + (digits[2] - '0');
    // Strictly greater, so a repeated or overtaken post fails while gaps left by dropped ones
    // pass. The -1 lets a thread start with post 0.
    EXPECT_GT(post, lastOfThread.contains(thread) ? lastOfThread[thread] : -1);
    lastOfThread[thread] = post;
  }
}

} // namespace

namespace {

// Every timecode of `count` frames from 01:00:00:00, each as the digits it sends.
std::vector<std::string> frameTimecodes(int count) {
  std::vector<std::string> timecodes;
  for (int frame = 0; frame < count; ++frame) {
    // Thirty frames make a second, and adding 100 pads to two digits: frame 35 gives
    // "01:00:01:05". Seconds are not carried into minutes, so `count` should stay within 1800.
    const std::string seconds = std::to_string(100 + frame / 30).substr(1);
    const std::string frames = std::to_string(100 + frame % 30).substr(1);
    timecodes.push_back("01:00:" + seconds + ":" + frames);
  }
  return timecodes;
}

std::string timecodeOf(const platform::midi::PacketList& list) {
  std::string digits; // rightmost first
  for (const auto packet : list) {
    // Inserting at the front undoes the order of sending, which is rightmost digit first.
    digits.insert(digits.begin(), static_cast<char>(packet.bytes[2]));
  }
  // Needs the eight digits of a whole timecode; substr() throws when its start lies past the end.
  return digits.substr(0, 2) + ":" + digits.substr(2, 2) + ":" + digits.substr(4, 2) + ":" + digits.substr(6, 2);
}

// A stalled output keeps the newest lists: the oldest waiting give way and are counted, and
// what waits leaves in order once the output moves again.
TEST_F(KzSkrivoPluginTest, AStalledOutputKeepsTheNewestTimecodesInOrder) {
  const auto destination = service->addDestination("Skrivo");
  const auto link = connectedLink();
  service->stallOutput();
  const auto posted = frameTimecodes(40);
  for (const auto& timecode : posted) {
    link->sendTimecode(timecode);
  }
  // Of the 40 posted, 32 are held while the output stands still, so the 8 oldest have given way.
  EXPECT_EQ(link->droppedTimecodeCount(), 8u);
  service->resumeOutput();
  std::vector<std::string> arrived;
  for (const auto& list : service->received(destination)) {
    arrived.push_back(timecodeOf(list));
  }
  // Starts at the ninth timecode, which shows that the oldest were dropped and not the latest.
  EXPECT_THAT(arrived, ElementsAreArray(posted.begin() + 8, posted.end()));
}

// The ports keep the names the system must show and carry names that patchbays show.
TEST_F(KzSkrivoPluginTest, ThePortsCarryPrettyNames) {
  const auto link = connectedLink();
  // The input port comes first here, unlike in portNames(), which gives the output port first.
  EXPECT_THAT(service->portPrettyNames(),
              ElementsAre(testing::Pair("Unknown MIDI Client:Unknown Input Port", "Skrivo commands in"),
                          testing::Pair("Unknown MIDI Client:Unknown Output Port", "Skrivo timecode out")));
}

struct PrettyChoiceCase {
  std::string name;
  std::string prettyName;
  bool chosen;
};
void PrintTo(const PrettyChoiceCase& choice, std::ostream* out) { *out << choice.name; }

class KzSkrivoPluginPrettyChoice : public KzSkrivoPluginTest,
                                   public testing::WithParamInterface<PrettyChoiceCase> {};

// A bridge that names its clients otherwise shows the tablet's name as the pretty name.
TEST_P(KzSkrivoPluginPrettyChoice, ASourceWhosePrettyNameIsSkrivoIsChosen) {
  // Listed first and named otherwise, so it is the fallback whenever the pretty name does not
  // match exactly.
  const auto first = service->addSource("Keyboard");
  const auto bridged = service->addSource("rtp-peer-7", false, GetParam().prettyName);
  const auto link = connectedLink();
  EXPECT_THAT(service->connectedSources(), ElementsAre(GetParam().chosen ? bridged : first));
}

INSTANTIATE_TEST_SUITE_P(Rules, KzSkrivoPluginPrettyChoice,
                         testing::Values(PrettyChoiceCase{"Exact", "Skrivo", true},
                                         PrettyChoiceCase{"LetterCaseCounts", "skrivo", false},
                                         PrettyChoiceCase{"NoPrettyName", "", false}));

// 1000 rewinds at once, each taking 5 ms to type: the stale ones give way, the burst is
// logged once, and a play sent after it is typed after the backlog rather than after the
// whole burst (50 s at a person's pace).
TEST_F(KzSkrivoPluginTest, ABurstOfCommandsIsBoundedAndALaterOneIsTypedSoon) {
  const auto source = service->addSource("Skrivo");
  const auto link = connectedLink();
  log.clear();
  transport->takeForEachEvent(std::chrono::milliseconds(5));
  // The thousand packets travel in one list, so they reach the link in a single delivery.
  const std::vector<Bytes> burst(1000, rewindCommand);
  service->emit(source, packets(burst));
  const auto burstEnded = std::chrono::steady_clock::now();
  service->emit(source, play);
  ASSERT_TRUE(eventually([&] {
    const auto events = transport->events();
    return !events.empty() && events.back() == "play";
  }));
  // With about 50 ms between keys, a backlog of some 18 events takes around one second, well
  // inside this limit; the whole burst would take 50.
  EXPECT_LT(std::chrono::steady_clock::now() - burstEnded, std::chrono::seconds(3));
  const auto events = transport->events();
  // Two more than the backlog, which leaves room for a rewind taken up before the burst filled it
  // and for the play at the end.
  EXPECT_LE(events.size(), KzSkrivoPlugin::commandBacklog + 2);
  // The line may be written after the last key is typed, so it is waited for. The next check then
  // wants exactly one line for the whole burst.
  EXPECT_TRUE(eventually([&] { return !log.lines().empty(); }));
  EXPECT_THAT(log.lines(), ElementsAre(testing::StartsWith("Transport commands came faster than they could be typed")));
}

// With the typist held on a first command, 20 more come: the backlog keeps the newest 16,
// which are typed in order once the typist goes on, and the 4 oldest are counted as dropped.
TEST_F(KzSkrivoPluginTest, TheBacklogKeepsTheNewestSixteenCommands) {
  const auto source = service->addSource("Skrivo");
  const auto link = connectedLink();
  log.clear();
  std::promise<void> entered;
  bool first = true;
  transport->holdEvents([&] {
    // Later events call this too, and a second set_value() would throw, so only the first one sets
    // the promise.
    if (std::exchange(first, false)) {
      entered.set_value();
    }
  });
  service->emit(source, play);
  // The play must have left the backlog before the burst comes; otherwise it would take one of the
  // sixteen places and change the count of dropped commands.
  entered.get_future().wait();
  // The four oldest differ from the sixteen that follow, so the events typed show which end of the
  // backlog gave way.
  std::vector<Bytes> burst(4, rewindCommand);
  burst.insert(burst.end(), 16, fastForwardCommand);
  service->emit(source, packets(burst));
  transport->release();

  // The line is expected once the backlog has been typed, because the events are compared right
  // after it without another wait.
  ASSERT_TRUE(eventually([&] { return !log.lines().empty(); })) << "the burst was never logged";
  std::vector<std::string> typed{"play"};
  typed.insert(typed.end(), 16, "fastForward");
  EXPECT_THAT(transport->events(), ElementsAreArray(typed));
  EXPECT_THAT(log.lines(), ElementsAre(testing::HasSubstr(": 4 of them were dropped")));
}

// Each key is a press a person made: at a person's pace every one is typed, in order.
TEST_F(KzSkrivoPluginTest, CommandsAtAPersonsPaceAreAllTypedInOrder) {
  const auto source = service->addSource("Skrivo");
  const auto link = connectedLink();
  log.clear();
  transport->takeForEachEvent(std::chrono::milliseconds(20));
  const std::vector<Bytes> pressed{playCommand, fastForwardCommand, fastForwardCommand, playCommand,
                                   rewindCommand, rewindCommand, playCommand, fastForwardCommand};
  for (const auto& command : pressed) {
    service->emit(source, packets({command}));
    // Longer than the 20 ms of typing and the 50 ms interval together, so a key is done before the
    // next one comes and nothing piles up.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  ASSERT_TRUE(transport->waitForEvents(pressed.size()));
  EXPECT_THAT(transport->events(), ElementsAre("play", "fastForward", "fastForward", "play", "rewind", "rewind",
                                               "play", "fastForward"));
  EXPECT_EQ(link->droppedCommandCount(), 0u);
  EXPECT_THAT(log.lines(), IsEmpty());
}

// A key that takes a while to type (raising the editor's window first): the next one starts no
// sooner than the interval after it ended, not after it began.
TEST_F(KzSkrivoPluginTest, TheIntervalBetweenKeysIsCountedFromTheEndOfTheLastOne) {
  const auto source = service->addSource("Skrivo");
  const auto link = connectedLink();
  // Longer than the interval itself. Counted from the start of a key, the 50 ms would be over when
  // that key ends, and the next would follow at once.
  transport->takeForEachEvent(std::chrono::milliseconds(120));
  service->emit(source, packets({playCommand, rewindCommand, fastForwardCommand}));
  ASSERT_TRUE(transport->waitForEvents(3));
  const auto starts = transport->starts();
  const auto ends = transport->ends();
  // Starts at 1, because the check compares a key's start with the end of the one before it.
  for (std::size_t i = 1; i < starts.size(); ++i) {
    EXPECT_GE(starts[i] - ends[i - 1], std::chrono::milliseconds(50)) << "key " << i;
  }
}

// 100 000 rewinds over half a second, then a play: keys go out no faster than 20 a second,
// every command is either typed or counted as given way, and the play, newest, is typed.
TEST_F(KzSkrivoPluginTest, AFloodIsTypedAtAPersonsPaceAndWhatGaveWayIsCounted) {
  const auto source = service->addSource("Skrivo");
  const auto link = connectedLink();
  log.clear();
  constexpr int bursts = 100;
  const std::vector<Bytes> burst(1000, rewindCommand);
  for (int i = 0; i < bursts; ++i) {
    service->emit(source, packets(burst));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  service->emit(source, play);
  // Given a timeout of its own. The play is the newest command, so once it is the last event the
  // backlog is empty and the counts below are final.
  ASSERT_TRUE(eventually([&] {
    const auto events = transport->events();
    return !events.empty() && events.back() == "play";
  }, std::chrono::seconds(10)));
  const auto starts = transport->starts();
  for (std::size_t i = 1; i < starts.size(); ++i) {
    // Measured from start to start, which is the pace itself; the test above measures from the end
    // of one key to the start of the next.
    EXPECT_GE(starts[i] - starts[i - 1], std::chrono::milliseconds(50)) << "key " << i;
  }
  // 100 bursts of 1000 and the play make 100001, so a command that vanished without being counted
  // would show here.
  EXPECT_EQ(transport->events().size() + link->droppedCommandCount(), bursts * burst.size() + 1);
  EXPECT_TRUE(eventually([&] { return !log.lines().empty(); }));
  EXPECT_THAT(log.lines(), ElementsAre(testing::StartsWith("Transport commands came faster than they could be typed")));
}

} // namespace
