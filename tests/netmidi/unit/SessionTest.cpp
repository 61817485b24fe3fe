#include "netmidi/Session.h"

#include "netmidi/RtpMidi.h"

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
  Side(Address control, std::string name, std::size_t maxParticipants = 16, std::vector<Network> allow = {},
       bool journal = true)
      : control_(control), data_{control.ip, static_cast<std::uint16_t>(control.port + 1)},
        random_(control.ip ^ control.port), session(config(std::move(name), maxParticipants, std::move(allow), journal),
                                                    *this, log, start) {}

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
    SessionConfig config{std::move(name), randomWord(), maxParticipants, std::move(allow)};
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

} // namespace
} // namespace skrivotest
