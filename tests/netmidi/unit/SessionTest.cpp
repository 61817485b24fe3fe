#include "netmidi/Session.h"

#include "netmidi/RtpMidi.h"

#include "PacketText.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <set>

namespace skrivotest {
namespace {

using namespace netmidi;
using namespace std::chrono_literals;

class CapturedLog : public Log {
public:
  CapturedLog() : Log(LogLevel::info) {}
  std::vector<std::string> lines;
  bool has(std::string_view start) const {
    return std::any_of(lines.begin(), lines.end(), [start](const std::string& line) { return line.starts_with(start); });
  }

protected:
  void emit(std::string_view line) override { lines.emplace_back(line); }
};

struct Datagram {
  Address from;
  Address to;
  bool data;
  Bytes bytes;
};

// One side of the wire: what the session sent, and what it told its owner.
// Its random numbers are a fixed sequence of its own, so runs replay.
class Side : public SessionLink {
public:
  // `run` tells apart two runs of a program at one address (their SSRCs differ).
  Side(Address control, std::string name, std::size_t maxParticipants = 16, std::vector<Network> allow = {},
       bool journal = true, std::uint32_t run = 0)
      : control_(control), data_{control.ip, static_cast<std::uint16_t>(control.port + 1)},
        random_(control.ip ^ control.port ^ run << 20),
        session(config(std::move(name), maxParticipants, std::move(allow), journal), *this, log, start) {}

  static inline const Clock::time_point start = Clock::now();
  CapturedLog log;
  std::deque<Datagram> outbox;
  std::vector<std::string> joinedNames;
  std::vector<ParticipantId> joinedIds;
  std::vector<ParticipantId> leftIds;
  std::vector<Bytes> receivedCommands;
  Address control_;
  Address data_;
  std::minstd_rand random_;
  std::uint32_t ssrc = 0;
  Session session;

  void send(Port port, const Address& to, const Bytes& datagram) override {
    outbox.push_back({port == Port::data ? data_ : control_, to, port == Port::data, datagram});
  }
  std::string attachParticipant(ParticipantId id, const std::string& name) override {
    joinedNames.push_back(name);
    joinedIds.push_back(id);
    return "as JACK client \"test\"";
  }
  void detachParticipant(ParticipantId id) override { leftIds.push_back(id); }
  void deliverMidi(ParticipantId, const std::vector<Bytes>& commands) override {
    receivedCommands.insert(receivedCommands.end(), commands.begin(), commands.end());
  }
  std::uint32_t randomWord() override { return static_cast<std::uint32_t>(random_()); }

private:
  SessionConfig config(std::string name, std::size_t maxParticipants, std::vector<Network> allow, bool journal) {
    ssrc = randomWord();
    SessionConfig config{std::move(name), ssrc, maxParticipants, std::move(allow)};
    config.journal = journal;
    return config;
  }
};

// Hands every datagram on to the side it is addressed to, until all is quiet.
void pump(Side& a, Side& b, Clock::time_point now, const std::function<bool(const Datagram&)>& drop = {}) {
  while (!a.outbox.empty() || !b.outbox.empty()) {
    for (auto [from, to] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
      while (!from->outbox.empty()) {
        const Datagram datagram = from->outbox.front();
        from->outbox.pop_front();
        if (drop && drop(datagram)) {
          continue;
        }
        datagram.data ? to->session.dataPacket(datagram.from, datagram.bytes, now)
                      : to->session.controlPacket(datagram.from, datagram.bytes, now);
      }
    }
  }
}

const Address tabletAt{0x7f000002, 5004};
const Address serviceAt{0x7f000001, 5004};

// The tablet has invited the service, and both have joined.
struct JoinedPair {
  Side service{serviceAt, "Studio"};
  Side tablet{tabletAt, "Skrivo"};
  JoinedPair() {
    tablet.session.connect(serviceAt, Side::start);
    pump(tablet, service, Side::start);
  }
};

TEST(Session, AnInvitedPairJoinsBothWaysAndCarriesMidi) {
  JoinedPair pair;
  Side& service = pair.service;
  Side& tablet = pair.tablet;
  ASSERT_EQ(service.joinedNames, std::vector<std::string>{"Skrivo"});
  ASSERT_EQ(tablet.joinedNames, std::vector<std::string>{"Studio"});
  EXPECT_TRUE(service.log.has("joined: \"Skrivo\" from 127.0.0.2:5004 ssrc "));
  EXPECT_TRUE(tablet.log.has("inviting: 127.0.0.1:5004"));

  tablet.session.send(tablet.joinedIds[0], {{0x90, 0x5e, 0x7f}}, Side::start);
  service.session.send(service.joinedIds[0], {{0xb0, 0x41, 0x35}, {0xb0, 0x42, 0x32}}, Side::start);
  pump(tablet, service, Side::start);
  EXPECT_EQ(service.receivedCommands, (std::vector<Bytes>{{0x90, 0x5e, 0x7f}}));
  EXPECT_EQ(tablet.receivedCommands, (std::vector<Bytes>{{0xb0, 0x41, 0x35}, {0xb0, 0x42, 0x32}}));
}

TEST(Session, ClockSyncFromTheInitiatorKeepsBothSidesJoined) {
  JoinedPair pair;
  Side& service = pair.service;
  Side& tablet = pair.tablet;
  for (auto t = 0s; t <= 120s; t += 1s) {
    tablet.session.tick(Side::start + t);
    service.session.tick(Side::start + t);
    pump(tablet, service, Side::start + t);
  }
  EXPECT_TRUE(service.leftIds.empty());
  EXPECT_TRUE(tablet.leftIds.empty());
}

TEST(Session, SilenceRemovesAParticipantAndTheInitiatorInvitesAgain) {
  JoinedPair pair;
  Side& service = pair.service;
  Side& tablet = pair.tablet;
  // The service's answers stop arriving (it went away).
  const auto lost = [](const Datagram& d) { return d.from.ip == serviceAt.ip; };
  for (auto t = 0s; t <= 31s; t += 1s) {
    tablet.session.tick(Side::start + t);
    pump(tablet, service, Side::start + t, lost);
  }
  EXPECT_EQ(tablet.leftIds.size(), 1u);
  EXPECT_TRUE(tablet.log.has("timed out: \"Studio\" from 127.0.0.1:5004 ssrc "));
  // It comes back: the next invitation joins it again.
  for (auto t = 32s; t <= 36s; t += 1s) {
    tablet.session.tick(Side::start + t);
    service.session.tick(Side::start + t);
    pump(tablet, service, Side::start + t);
  }
  EXPECT_EQ(tablet.joinedNames.size(), 2u);
}

TEST(Session, ByeRemovesTheParticipant) {
  JoinedPair pair;
  Side& service = pair.service;
  Side& tablet = pair.tablet;
  tablet.session.endAll(Side::start);
  pump(tablet, service, Side::start);
  EXPECT_EQ(service.leftIds, service.joinedIds);
  EXPECT_TRUE(service.log.has("left: \"Skrivo\" from 127.0.0.2:5004 ssrc "));
  EXPECT_EQ(service.session.participantCount(), 0u);
}

TEST(Session, ByAndFeedbackCountOnlyFromTheParticipantsOwnPorts) {
  Side service(serviceAt, "Studio");
  Side tablet(tabletAt, "Skrivo");
  std::uint32_t tabletSsrc = 0;
  tablet.session.connect(serviceAt, Side::start);
  pump(tablet, service, Side::start, [&tabletSsrc](const Datagram& d) {
    if (const auto packet = parseControl(d.bytes); packet && d.from == tabletAt) {
      tabletSsrc = std::get<SessionPacket>(*packet).ssrc;
    }
    return false;
  });
  ASSERT_EQ(service.joinedIds.size(), 1u);
  // Another program on the tablet's host claims its SSRC.
  const Address other{tabletAt.ip, 6000};
  service.session.send(service.joinedIds[0], {{0xb0, 0x41, 0x31}}, Side::start);
  pump(tablet, service, Side::start);
  service.session.send(service.joinedIds[0], {{0xb0, 0x41, 0x32}}, Side::start);
  const std::uint16_t sequence = static_cast<std::uint16_t>(service.outbox.back().bytes[2] << 8 | service.outbox.back().bytes[3]);
  service.outbox.clear(); // lost on the way
  service.session.controlPacket(other, serialize(ReceiverFeedback{tabletSsrc, sequence}), Side::start);
  service.session.controlPacket(other, serialize(SessionPacket{Command::endSession, 2, 0, tabletSsrc, ""}),
                                Side::start);
  EXPECT_TRUE(service.leftIds.empty());
  // The journal still holds what was lost, so the guard packet repairs it.
  service.session.tick(Side::start + 10ms);
  pump(tablet, service, Side::start + 10ms);
  EXPECT_EQ(tablet.receivedCommands.back(), (Bytes{0xb0, 0x41, 0x32}));
  // The tablet's own BY still ends it.
  service.session.controlPacket(tabletAt, serialize(SessionPacket{Command::endSession, 2, 0, tabletSsrc, ""}),
                                Side::start + 20ms);
  EXPECT_EQ(service.leftIds, service.joinedIds);
}

TEST(Session, ARestartedTabletReplacesItsStaleEntryAtOnce) {
  Side service(serviceAt, "Studio");
  auto tablet = std::make_unique<Side>(tabletAt, "Skrivo");
  tablet->session.connect(serviceAt, Side::start);
  pump(*tablet, service, Side::start);
  // The app restarts on another port with a new SSRC, without saying BY.
  tablet = std::make_unique<Side>(Address{tabletAt.ip, 6000}, "Skrivo");
  tablet->session.connect(serviceAt, Side::start + 1s);
  pump(*tablet, service, Side::start + 1s);
  EXPECT_TRUE(service.log.has("rejoined: \"Skrivo\" from 127.0.0.2:6000 ssrc "));
  EXPECT_EQ(service.leftIds.size(), 1u);
  EXPECT_EQ(service.joinedNames.size(), 2u);
  EXPECT_EQ(service.session.participantCount(), 1u);
  EXPECT_EQ(tablet->joinedNames.size(), 1u);
}

TEST(Session, ALateCopyOfTheInvitationLeavesTheJoinedParticipantAlone) {
  Side service(serviceAt, "Studio");
  Side tablet(tabletAt, "Skrivo");
  Bytes invitation;
  tablet.session.connect(serviceAt, Side::start);
  pump(tablet, service, Side::start, [&invitation](const Datagram& d) {
    if (!d.data && d.from == tabletAt && invitation.empty()) {
      invitation = d.bytes;
    }
    return false;
  });
  ASSERT_EQ(service.joinedIds.size(), 1u);
  // A retry of the control invitation, delayed on the way, arrives after the join.
  service.session.controlPacket(tabletAt, invitation, Side::start + 1s);
  pump(tablet, service, Side::start + 1s);
  EXPECT_TRUE(service.leftIds.empty());
  tablet.session.send(tablet.joinedIds[0], {{0x90, 0x5e, 0x7f}}, Side::start + 1s);
  pump(tablet, service, Side::start + 1s);
  EXPECT_EQ(service.receivedCommands, (std::vector<Bytes>{{0x90, 0x5e, 0x7f}}));
}

TEST(Session, RefusalsAnswerNoAndSayWhy) {
  struct Case {
    const char* what;
    std::size_t limit;
    std::vector<Network> allow;
    const char* line;
  };
  const Case cases[] = {
      {"outside --allow", 16, {*parseNetwork("192.168.0.0/16")}, "refused: 127.0.0.2:5004 \"Skrivo\" (not allowed)"},
      {"over the cap", 0, {}, "refused: 127.0.0.2:5004 \"Skrivo\" (participant limit 0 reached)"},
  };
  for (const Case& c : cases) {
    Side service(serviceAt, "Studio", c.limit, c.allow);
    Side tablet(tabletAt, "Skrivo");
    tablet.session.connect(serviceAt, Side::start);
    pump(tablet, service, Side::start);
    EXPECT_TRUE(service.log.has(c.line)) << c.what;
    EXPECT_TRUE(tablet.log.has("invitation refused by 127.0.0.1:5004 (NO); retrying in 1 s")) << c.what;
    EXPECT_TRUE(service.joinedNames.empty()) << c.what;
  }
}

TEST(Session, InvitationFloodsAreDroppedAfterABurst) {
  Side service(serviceAt, "Studio", 1000);
  int answered = 0;
  for (std::uint16_t i = 0; i < 50; ++i) {
    const SessionPacket in{Command::invitation, 2, i, 1000u + i, "flood" + std::to_string(i)};
    service.session.controlPacket(Address{tabletAt.ip, static_cast<std::uint16_t>(7000 + i)}, serialize(in), Side::start);
    answered += static_cast<int>(service.outbox.size());
    service.outbox.clear();
  }
  EXPECT_EQ(answered, 10);
  EXPECT_EQ(std::count_if(service.log.lines.begin(), service.log.lines.end(),
                          [](const std::string& l) { return l.find("too many invitations") != std::string::npos; }),
            1);
  // A second later one more gets through.
  const SessionPacket in{Command::invitation, 2, 99, 99, "late"};
  service.session.controlPacket(Address{tabletAt.ip, 7999}, serialize(in), Side::start + 1s);
  EXPECT_EQ(service.outbox.size(), 1u);
}

TEST(Session, RefusalLinesFromManyAddressesAreBounded) {
  Side service(serviceAt, "Studio", 16, {*parseNetwork("192.168.0.0/16")});
  for (std::uint32_t host = 0; host < 500; ++host) {
    const SessionPacket in{Command::invitation, 2, host, host, "flood"};
    service.session.controlPacket(Address{0x7f010000 + host, 5004}, serialize(in), Side::start);
  }
  EXPECT_EQ(service.outbox.size(), 500u); // every one still hears NO
  EXPECT_EQ(service.log.lines.size(), 20u);
  const SessionPacket in{Command::invitation, 2, 1, 1, "later"};
  service.session.controlPacket(Address{0x7f020000, 5004}, serialize(in), Side::start + 1s);
  ASSERT_EQ(service.log.lines.size(), 22u);
  EXPECT_EQ(service.log.lines[20], "refused: 480 more not logged");
  EXPECT_EQ(service.log.lines[21], "refused: 127.2.0.0:5004 \"later\" (not allowed)");
}

TEST(Session, DataFromUnknownAddressesIsIgnored) {
  JoinedPair pair;
  Side& service = pair.service;
  service.outbox.clear();
  const Bytes midi = buildRtpMidi({1, 0, 0x1234}, {{0x90, 0x5e, 0x7f}}, {});
  service.session.dataPacket(Address{0x7f000009, 5005}, midi, Side::start);
  const SessionPacket in{Command::invitation, 2, 5, 6, "sneaky"};
  service.session.dataPacket(Address{0x7f000009, 5005}, serialize(in), Side::start);
  const ClockSync ck{6, 0, {1, 0, 0}};
  service.session.dataPacket(Address{0x7f000009, 5005}, serialize(ck), Side::start);
  EXPECT_TRUE(service.receivedCommands.empty());
  EXPECT_TRUE(service.outbox.empty());
  EXPECT_EQ(service.joinedNames.size(), 1u);
}

TEST(Session, LossesOnTheDataPortAreRepairedFromTheJournal) {
  JoinedPair pair;
  Side& service = pair.service;
  Side& tablet = pair.tablet;
  int midiPackets = 0;
  const auto dropSome = [&midiPackets](const Datagram& d) {
    return d.data && !d.bytes.empty() && d.bytes[0] == 0x80 && ++midiPackets % 3 != 1;
  };
  // Eight digits, one packet each; only the first, fourth and seventh arrive.
  for (std::uint8_t digit = 0; digit < 7; ++digit) {
    service.session.send(service.joinedIds[0], {{0xb0, static_cast<std::uint8_t>(0x41 + digit), 0x31}}, Side::start);
    pump(tablet, service, Side::start, dropSome);
  }
  std::set<std::uint8_t> controllers;
  for (const Bytes& command : tablet.receivedCommands) {
    controllers.insert(command[1]);
  }
  EXPECT_EQ(controllers, (std::set<std::uint8_t>{0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47}));
}

TEST(Session, ALossAtTheEndOfABurstIsRepairedByAGuardPacket) {
  JoinedPair pair;
  Side& service = pair.service;
  Side& tablet = pair.tablet;
  service.session.send(service.joinedIds[0], {{0xb0, 0x41, 0x31}}, Side::start);
  pump(tablet, service, Side::start);
  service.session.send(service.joinedIds[0], {{0xb0, 0x41, 0x32}}, Side::start);
  service.outbox.clear(); // the burst's last packet is lost
  service.session.tick(Side::start + 10ms);
  pump(tablet, service, Side::start + 10ms);
  EXPECT_EQ(tablet.receivedCommands.back(), (Bytes{0xb0, 0x41, 0x32}));
  // Once feedback has emptied the journal, no more guards go out.
  tablet.session.tick(Side::start + 2s);
  pump(tablet, service, Side::start + 2s);
  service.session.tick(Side::start + 3s);
  EXPECT_TRUE(service.outbox.empty());
}

std::size_t linesStartingWith(const CapturedLog& log, std::string_view start) {
  return static_cast<std::size_t>(
      std::count_if(log.lines.begin(), log.lines.end(), [start](const std::string& l) { return l.starts_with(start); }));
}

Bytes invitation(std::uint32_t token, std::uint32_t ssrc, std::string name) {
  return serialize(SessionPacket{Command::invitation, protocolVersion, token, ssrc, std::move(name)});
}

// Ticks both sides and carries their datagrams every `step` until `until` holds or `limit` has passed;
// gives the time it took.
template <typename Until>
std::optional<Clock::duration> runUntil(Side& a, Side& b, Clock::time_point from, Clock::duration limit, Until until,
                                        const std::function<bool(const Datagram&)>& drop = {}) {
  for (auto t = Clock::duration::zero(); t <= limit; t += 50ms) {
    a.session.tick(from + t);
    b.session.tick(from + t);
    pump(a, b, from + t, drop);
    if (until()) {
      return t;
    }
  }
  return std::nullopt;
}

TEST(Session, HalfJoinedInvitationsHoldNoSlotAndExpire) {
  Side service(serviceAt, "Studio");
  for (std::uint32_t host = 0; host < 16; ++host) {
    service.session.controlPacket(Address{0x7f000100 + host, 5004}, invitation(host, 500 + host, "half"), Side::start);
  }
  EXPECT_EQ(service.outbox.size(), 16u) << "each is answered";
  service.outbox.clear();
  EXPECT_EQ(service.session.halfJoinedCount(), 16u);
  // A real peer joins at once.
  Side tablet(tabletAt, "Skrivo");
  tablet.session.connect(serviceAt, Side::start);
  pump(tablet, service, Side::start);
  EXPECT_EQ(service.joinedNames, std::vector<std::string>{"Skrivo"});
  EXPECT_FALSE(service.log.has("refused:"));
  // The half-joined ones are forgotten after a few seconds; the joined one stays.
  service.session.tick(Side::start + 5s);
  EXPECT_EQ(service.session.halfJoinedCount(), 0u);
  EXPECT_EQ(service.session.participantCount(), 1u);
}

TEST(Session, AJoinedParticipantIsNeverPushedOutByAHalfJoinedOne) {
  JoinedPair pair;
  Side& service = pair.service;
  Side& tablet = pair.tablet;
  // From the participant's own address, a new SSRC and token, its name: a restart would look so
  // too, but until the data invitation comes it is only a claim.
  service.session.controlPacket(tabletAt, invitation(77, 0x5eed, "Skrivo"), Side::start + 1s);
  service.session.tick(Side::start + 7s);
  EXPECT_TRUE(service.leftIds.empty());
  EXPECT_FALSE(service.log.has("rejoined:"));
  tablet.session.send(tablet.joinedIds[0], {{0x90, 0x5e, 0x7f}}, Side::start + 7s);
  pump(tablet, service, Side::start + 7s);
  EXPECT_EQ(service.receivedCommands, (std::vector<Bytes>{{0x90, 0x5e, 0x7f}}));
}

// Fifteen peers that restart every second for five seconds.
TEST(Session, RejoinLinesAreLimited) {
  Side service(serviceAt, "Studio");
  for (std::uint32_t second = 0; second < 5; ++second) {
    for (std::uint32_t host = 0; host < 15; ++host) {
      const Address control{0x7f000100 + host, 5004};
      const std::uint32_t ssrc = second << 8 | host;
      const auto now = Side::start + std::chrono::seconds(second);
      service.session.controlPacket(control, invitation(ssrc, ssrc, "churn"), now);
      service.session.dataPacket(Address{control.ip, 5005}, invitation(ssrc, ssrc, "churn"), now);
    }
  }
  EXPECT_EQ(service.session.participantCount(), 15u);
  EXPECT_EQ(service.leftIds.size(), 60u);
  EXPECT_LE(linesStartingWith(service.log, "rejoined: \"churn\""), 25u);
  EXPECT_LE(linesStartingWith(service.log, "joined: \"churn\""), 15u + 25u) << "a replacement's joined line too";
  EXPECT_TRUE(service.log.has("rejoined: ") && linesStartingWith(service.log, "rejoined: ") > 20u);
  // What was left out is counted in the next line that gets through.
  service.session.controlPacket(Address{0x7f000100, 5004}, invitation(1, 1, "late"), Side::start + 9s);
  service.session.dataPacket(Address{0x7f000100, 5005}, invitation(1, 1, "late"), Side::start + 9s);
  const auto& lines = service.log.lines;
  ASSERT_GE(lines.size(), 3u);
  EXPECT_TRUE(lines[lines.size() - 3].starts_with("rejoined: ") && lines[lines.size() - 3].ends_with(" more not logged"))
      << lines[lines.size() - 3];
  EXPECT_TRUE(lines[lines.size() - 2].starts_with("rejoined: \"late\"")) << lines[lines.size() - 2];
}

// A packet with the tablet's SSRC (or not) from its data port.
Bytes midiFrom(std::uint32_t ssrc, std::uint16_t sequence, const std::string& section) {
  char head[32];
  std::snprintf(head, sizeof head, "80 61 %04x 00000000 %08x ", sequence, ssrc);
  return bytes(head + section);
}

// Neither a packet that does not parse nor one from another SSRC changes the
// stream: the next packet runs on the status before them, and its sequence
// number is not taken for a late one.
TEST(Session, APacketTurnedAwayLeavesNoTrace) {
  struct Case {
    const char* what;
    bool ownSsrc;
    const char* section;
  };
  const Case cases[] = {
      {"malformed after a control change", true, "05 b04135 00 90"},
      {"another SSRC", false, "03 b04135"},
  };
  for (const Case& c : cases) {
    JoinedPair pair;
    Side& service = pair.service;
    const Address tabletData{tabletAt.ip, 5005};
    service.session.dataPacket(tabletData, midiFrom(pair.tablet.ssrc, 1, "03 904010"), Side::start);
    const std::uint32_t ssrc = c.ownSsrc ? pair.tablet.ssrc : pair.tablet.ssrc + 1;
    service.session.dataPacket(tabletData, midiFrom(ssrc, 50, c.section), Side::start);
    service.session.dataPacket(tabletData, midiFrom(pair.tablet.ssrc, 2, "12 4232"), Side::start);
    EXPECT_EQ(service.receivedCommands, (std::vector<Bytes>{{0x90, 0x40, 0x10}, {0x90, 0x42, 0x32}})) << c.what;
  }
}

TEST(Session, DroppedMidiIsLoggedOncePerBurstAndCounted) {
  JoinedPair pair;
  Side& service = pair.service;
  const Address tabletData{tabletAt.ip, 5005};
  for (std::uint16_t n = 0; n < 3; ++n) {
    const auto now = Side::start + n * 100ms;
    service.session.dataPacket(tabletData, midiFrom(pair.tablet.ssrc, n, "04 f9 00 c001"), now);
    service.session.dataPacket(tabletData, midiFrom(pair.tablet.ssrc, 100 + n, "02 c0"), now);
    service.session.tick(now);
  }
  EXPECT_EQ(service.receivedCommands, std::vector<Bytes>(3, Bytes{0xc0, 0x01}));
  EXPECT_EQ(linesStartingWith(service.log, "dropped from \"Skrivo\": undefined status byte"), 1u);
  EXPECT_EQ(linesStartingWith(service.log, "dropped from \"Skrivo\": malformed packet"), 1u);
  // A quiet second ends the burst with its count.
  service.session.tick(Side::start + 1200ms);
  EXPECT_TRUE(service.log.has("dropped from \"Skrivo\": 2 more (undefined status byte)"));
  EXPECT_TRUE(service.log.has("dropped from \"Skrivo\": 2 more (malformed packet)"));
  service.session.dataPacket(tabletData, midiFrom(pair.tablet.ssrc, 3, "01 f9"), Side::start + 2s);
  EXPECT_EQ(linesStartingWith(service.log, "dropped from \"Skrivo\": undefined status byte"), 2u);
}

TEST(Session, APeerWeInviteThatRestartsIsInvitedAgainAtOnce) {
  auto service = std::make_unique<Side>(serviceAt, "Studio");
  Side tablet(tabletAt, "Skrivo");
  tablet.session.connect(serviceAt, Side::start);
  ASSERT_TRUE(runUntil(tablet, *service, Side::start, 2s, [] { return false; }) == std::nullopt);
  ASSERT_EQ(tablet.joinedIds.size(), 1u);
  // The service restarts: a new run at the same address, knowing nothing of the tablet.
  const auto restart = Side::start + 2s + 10ms;
  service = std::make_unique<Side>(serviceAt, "Studio", 16, std::vector<Network>{}, true, 1);
  const auto took = runUntil(tablet, *service, restart, 30s, [&] { return tablet.joinedIds.size() == 2; });
  ASSERT_TRUE(took) << "not joined again before the silence limit";
  EXPECT_LT(*took, 1s);
  EXPECT_EQ(tablet.leftIds, std::vector<ParticipantId>{tablet.joinedIds[0]});
  EXPECT_TRUE(tablet.log.has("rejoined: \"Studio\" from 127.0.0.1:5004 ssrc "));
  EXPECT_EQ(service->joinedNames, std::vector<std::string>{"Skrivo"});
}

TEST(Session, ClockAnswersLostFromAPeerThatKeptItsSessionChangeNothing) {
  JoinedPair pair;
  Side& service = pair.service;
  Side& tablet = pair.tablet;
  int lost = 0;
  const auto loseTwoAnswers = [&lost](const Datagram& d) {
    const auto packet = parseControl(d.bytes);
    const auto* sync = packet ? std::get_if<ClockSync>(&*packet) : nullptr;
    return d.from.ip == serviceAt.ip && sync != nullptr && sync->count == 1 && ++lost <= 2;
  };
  runUntil(tablet, service, Side::start, 5s, [] { return false; }, loseTwoAnswers);
  EXPECT_GT(lost, 8) << "the clock sync went on";
  EXPECT_EQ(linesStartingWith(tablet.log, "inviting: 127.0.0.1:5004"), 3u) << "invited again after each miss";
  EXPECT_TRUE(service.leftIds.empty());
  EXPECT_TRUE(tablet.leftIds.empty());
  tablet.session.send(tablet.joinedIds[0], {{0x90, 0x5e, 0x7f}}, Side::start + 5s);
  service.session.send(service.joinedIds[0], {{0xb0, 0x41, 0x35}}, Side::start + 5s);
  pump(tablet, service, Side::start + 5s);
  EXPECT_EQ(service.receivedCommands, (std::vector<Bytes>{{0x90, 0x5e, 0x7f}}));
  EXPECT_EQ(tablet.receivedCommands, (std::vector<Bytes>{{0xb0, 0x41, 0x35}}));
}

TEST(Session, WithTheJournalOffPacketsCarryNoneAndNoGuardFollows) {
  Side service(serviceAt, "Studio", 16, {}, false);
  Side tablet(tabletAt, "Skrivo");
  tablet.session.connect(serviceAt, Side::start);
  pump(tablet, service, Side::start);
  service.session.send(service.joinedIds[0], {{0xb0, 0x41, 0x31}}, Side::start);
  service.session.send(service.joinedIds[0], {{0xb0, 0x41, 0x32}}, Side::start);
  ASSERT_EQ(service.outbox.size(), 2u);
  for (const Datagram& d : service.outbox) {
    EXPECT_EQ(d.bytes[12] & 0x40, 0) << "J set";
  }
  pump(tablet, service, Side::start);
  service.session.tick(Side::start + 200ms);
  EXPECT_TRUE(service.outbox.empty());
  EXPECT_EQ(tablet.receivedCommands, (std::vector<Bytes>{{0xb0, 0x41, 0x31}, {0xb0, 0x41, 0x32}}));
}

// Strangers that send both invitations from many addresses and never sync clocks take the
// free places, but a real peer, which syncs at once, is answered OK at once and takes the
// place of one of them once it has been without a clock sync for the grace.
TEST(Session, AFloodThatNeverSyncsCannotLockARealPeerOut) {
  Side service(serviceAt, "Studio");
  const auto flood = [&service](Clock::time_point at, std::uint32_t run) {
    for (std::uint32_t host = 0; host < 200; ++host) {
      const Address control{0x7f010000 + host, 5004};
      const std::uint32_t ssrc = run << 16 | host;
      service.session.controlPacket(control, invitation(ssrc, ssrc, "flood"), at);
      service.session.dataPacket(Address{control.ip, 5005}, invitation(ssrc, ssrc, "flood"), at);
    }
    service.outbox.clear();
  };
  flood(Side::start, 1);
  ASSERT_EQ(service.session.participantCount(), 16u);
  const auto toOthers = [](const Datagram& d) { return d.from.ip == serviceAt.ip && d.to.ip != tabletAt.ip; };
  Side tablet(tabletAt, "Skrivo");
  tablet.session.connect(serviceAt, Side::start + 100ms);
  std::optional<Clock::duration> answered;
  const auto seated = runUntil(tablet, service, Side::start + 100ms, 3s, [&, t = Clock::duration::zero()]() mutable {
    if (!answered && tablet.joinedIds.size() == 1) {
      answered = t;
    }
    t += 50ms;
    return !service.joinedNames.empty() && service.joinedNames.back() == "Skrivo";
  }, toOthers);
  ASSERT_TRUE(answered && *answered <= 1s) << "not answered OK within 1 s";
  ASSERT_TRUE(seated) << "never given a place";
  EXPECT_LE(*seated, 2s);
  EXPECT_TRUE(service.log.has("gave way: \"flood\" from 127.1.0."));
  EXPECT_EQ(service.session.participantCount(), 16u);
  // The flood again: the tablet, synced, keeps its place; the strangers still give way to
  // each other only after syncing, which they never do.
  flood(Side::start + 10s, 2);
  runUntil(tablet, service, Side::start + 10s, 6s, [] { return false; }, toOthers);
  EXPECT_TRUE(tablet.leftIds.empty());
  const auto left = service.leftIds;
  EXPECT_EQ(std::count(left.begin(), left.end(), service.joinedIds.back()), 0);
  EXPECT_LE(linesStartingWith(service.log, "gave way:"), 21u);
}

// Without a journal the sender cannot repair a gap: packets that Wi-Fi reorders wait for
// each other, and every message plays once, in order, no note left sounding.
TEST(Session, ReorderedPacketsWithoutAJournalPlayInOrder) {
  JoinedPair pair;
  Side& service = pair.service;
  const Address tabletData{tabletAt.ip, 5005};
  std::minstd_rand random(7);
  std::uniform_int_distribution<int> delay(0, 30);
  std::vector<std::pair<Clock::duration, std::uint16_t>> arrivals;
  std::vector<Bytes> sent;
  for (std::uint16_t sequence = 0; sequence < 2000; ++sequence) {
    const auto note = static_cast<std::uint8_t>(0x30 + sequence / 2 % 24);
    sent.push_back({static_cast<std::uint8_t>(sequence % 2 == 0 ? 0x90 : 0x80), note, 0x40});
    arrivals.emplace_back(sequence * 1ms + delay(random) * 1ms, sequence);
  }
  std::stable_sort(arrivals.begin(), arrivals.end());
  for (const auto& [at, sequence] : arrivals) {
    char section[16];
    std::snprintf(section, sizeof section, "03 %02x%02x%02x", sent[sequence][0], sent[sequence][1], sent[sequence][2]);
    service.session.tick(Side::start + at);
    service.session.dataPacket(tabletData, midiFrom(pair.tablet.ssrc, sequence, section), Side::start + at);
  }
  service.session.tick(Side::start + 3s);
  EXPECT_EQ(service.receivedCommands, sent);
}

// A packet that comes late or twice is not played, and leaves the running status as the
// newest packet set it: the next packet runs on that.
TEST(Session, LateAndDuplicatePacketsLeaveTheRunningStatusAlone) {
  const std::pair<const char*, std::uint16_t> cases[] = {{"late", 4}, {"duplicate", 5}};
  for (const auto& [what, sequence] : cases) {
    JoinedPair pair;
    Side& service = pair.service;
    const Address tabletData{tabletAt.ip, 5005};
    service.session.dataPacket(tabletData, midiFrom(pair.tablet.ssrc, 5, "03 904010"), Side::start);
    service.session.dataPacket(tabletData, midiFrom(pair.tablet.ssrc, sequence, "03 b04135"), Side::start);
    service.session.dataPacket(tabletData, midiFrom(pair.tablet.ssrc, 6, "12 4232"), Side::start);
    EXPECT_EQ(service.receivedCommands, (std::vector<Bytes>{{0x90, 0x40, 0x10}, {0x90, 0x42, 0x32}})) << what;
  }
}

// As the inviter: a joined peer that misses a clock answer is invited again at once, then
// every 250 ms for 2 s, then each second.
TEST(Session, APeerThatMissesAClockAnswerIsInvitedAgainOnASchedule) {
  JoinedPair pair;
  Side& service = pair.service;
  Side& tablet = pair.tablet;
  runUntil(tablet, service, Side::start, 1s, [] { return false; });
  const auto gone = Side::start + 1s + 10ms; // the service stops answering anything
  std::vector<Clock::duration> invitations;
  for (auto t = 0ms; t <= 5s; t += 10ms) {
    tablet.session.tick(gone + t);
    for (const Datagram& d : tablet.outbox) {
      const auto packet = parseControl(d.bytes);
      const auto* session = packet ? std::get_if<SessionPacket>(&*packet) : nullptr;
      if (!d.data && session != nullptr && session->command == Command::invitation) {
        invitations.push_back(t);
      }
    }
    tablet.outbox.clear();
  }
  ASSERT_GE(invitations.size(), 11u);
  EXPECT_LE(invitations[0], 750ms) << "at the answer limit of the next clock sync";
  for (std::size_t i = 1; i <= 8; ++i) {
    EXPECT_EQ(invitations[i] - invitations[i - 1], 250ms) << i;
  }
  EXPECT_EQ(invitations[9] - invitations[8], 1s);
  EXPECT_EQ(invitations[10] - invitations[9], 1s);
}

TEST(Session, AParticipantThatCannotBeServedIsToldBy) {
  JoinedPair pair;
  Side& service = pair.service;
  service.outbox.clear();
  service.session.dismiss(service.joinedIds[0], "no JACK ports: The MIDI server refused the port", Side::start);
  EXPECT_TRUE(service.log.has("ended: \"Skrivo\" from 127.0.0.2:5004 ssrc "));
  EXPECT_TRUE(service.log.lines.back().ends_with(" (no JACK ports: The MIDI server refused the port; sent BY)"));
  ASSERT_EQ(service.outbox.size(), 1u);
  const auto bye = parseControl(service.outbox.front().bytes);
  ASSERT_TRUE(bye);
  EXPECT_EQ(std::get<SessionPacket>(*bye).command, Command::endSession);
  EXPECT_EQ(service.leftIds, service.joinedIds);
}

} // namespace
} // namespace skrivotest
