#pragma once

// The session protocol's state machine, free of sockets and threads: the
// owner feeds it datagrams and the time, and it answers through SessionLink.
// All of it runs on the owner's network thread.

#include "netmidi/Address.h"
#include "netmidi/Bytes.h"
#include "netmidi/ControlPacket.h"
#include "netmidi/Journal.h"
#include "netmidi/Log.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace netmidi {

using Clock = std::chrono::steady_clock;
using ParticipantId = std::uint64_t;

// What the session needs of its owner.
class SessionLink {
public:
  virtual ~SessionLink() = default;
  virtual void sendControl(const Address& to, const Bytes& datagram) = 0;
  virtual void sendData(const Address& to, const Bytes& datagram) = 0;
  // A participant joined; the returned text ends the "joined" log line
  // (for example: as JACK client "Skrivo").
  virtual std::string joined(ParticipantId id, const std::string& name) = 0;
  virtual void left(ParticipantId id) = 0;
  virtual void received(ParticipantId id, const std::vector<Bytes>& commands) = 0;
};

struct SessionConfig {
  std::string name;
  std::uint32_t ssrc = 0;
  std::size_t maxParticipants = 16;
  std::vector<Network> allow; // empty: anyone
  std::chrono::milliseconds silenceLimit{30000};
};

class Session {
public:
  Session(SessionConfig config, SessionLink& link, Log& log, Clock::time_point now);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void controlPacket(const Address& from, ByteView datagram, Clock::time_point now);
  void dataPacket(const Address& from, ByteView datagram, Clock::time_point now);
  // Invites the session at `control` and keeps it joined: retried while it
  // does not answer and after it leaves.
  void connect(const Address& control, Clock::time_point now);
  // MIDI to one participant: complete messages.
  void send(ParticipantId id, const std::vector<Bytes>& commands, Clock::time_point now);
  // Timers: clock sync, feedback, invitation retries, silence.
  void tick(Clock::time_point now);
  Clock::time_point nextWake() const;
  // BY to every participant (on shutdown).
  void endAll();

  std::size_t participantCount() const { return participants_.size(); }
  const std::string& nameOf(ParticipantId id) const;

private:
  struct Participant {
    std::string name;
    std::uint32_t ssrc = 0;
    std::uint32_t token = 0;
    Address control;
    Address data;
    bool dataJoined = false;
    bool weInvited = false;
    std::optional<std::size_t> target; // index into targets_ when we invited
    Clock::time_point lastClock;
    Clock::time_point nextClock;
    int clocksSent = 0;
    Sequence nextSequence = 0;
    JournalWriter journal;
    StreamReceiver receiver;
    std::uint8_t runningStatus = 0;
    bool feedbackDue = false;
    Clock::time_point nextFeedback;
    int guardsLeft = 0; // journal-only packets still to send after the last MIDI
    Clock::time_point nextGuard;
    Clock::duration guardGap{};
  };
  struct Target {
    enum class Stage { waiting, control, data, joined };
    Address control;
    Stage stage = Stage::waiting;
    std::uint32_t token = 0;
    Clock::time_point nextTry;
    int tries = 0;
    Address data;
  };
  struct Bucket {
    double tokens = 0;
    Clock::time_point updated;
    bool reported = false;
  };
  enum class Reason { bye, silence, replaced, shutdown };

  void dispatch(const Address& from, const ControlPacket& packet, bool onData, Clock::time_point now);
  void invitation(const Address& from, const SessionPacket& packet, bool onData, Clock::time_point now);
  void acceptControl(const Address& from, const SessionPacket& packet, Clock::time_point now);
  void acceptData(const Address& from, const SessionPacket& packet, Clock::time_point now);
  void answered(const Address& from, const SessionPacket& packet, bool onData, Clock::time_point now);
  void bye(const Address& from, const SessionPacket& packet, Clock::time_point now);
  void clock(const Address& from, const ClockSync& packet, Clock::time_point now);
  void feedback(const Address& from, const ReceiverFeedback& packet);
  void midi(Participant& participant, ParticipantId id, ByteView datagram);
  bool allowed(std::uint32_t ip) const;
  bool withinRate(const Address& from, Clock::time_point now);
  void refuse(const Address& from, const SessionPacket& packet, const std::string& why, Clock::time_point now);
  void logRefusal(const std::string& what, Clock::time_point now);
  void reply(const Address& to, Command command, std::uint32_t token, bool onData);
  void joinedNow(ParticipantId id, Participant& participant, Clock::time_point now);
  void remove(ParticipantId id, Reason reason, Clock::time_point now);
  void retryLater(Target& target, Clock::time_point now);
  void tickTarget(Target& target, Clock::time_point now);
  void tickParticipant(ParticipantId id, Participant& participant, Clock::time_point now);
  void sendPacket(Participant& participant, const std::vector<Bytes>& commands, Clock::time_point now);
  void sendGuard(Participant& participant, Clock::time_point now);
  std::string describe(const Participant& participant) const;
  std::uint64_t timestamp(Clock::time_point now) const;
  std::optional<ParticipantId> findBySsrc(std::uint32_t ssrc, std::uint32_t ip) const;
  std::optional<ParticipantId> findBySsrc(std::uint32_t ssrc, const Address& from) const;

  SessionConfig config_;
  SessionLink& link_;
  Log& log_;
  Clock::time_point origin_;
  std::map<ParticipantId, Participant> participants_;
  std::vector<Target> targets_;
  std::map<std::uint32_t, Bucket> buckets_;
  ParticipantId nextId_ = 1;
  Bucket refusalLines_;
  std::size_t refusalsUnlogged_ = 0;
};

// A random 32-bit number from the kernel (SSRCs and tokens).
std::uint32_t randomWord();

} // namespace netmidi
