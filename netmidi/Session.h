#pragma once

// The session protocol's state machine, free of sockets, threads and clocks:
// the owner feeds it datagrams and the time, and it answers through
// SessionLink. All of it runs on the owner's network thread.

#include "netmidi/Address.h"
#include "netmidi/Admission.h"
#include "netmidi/Bytes.h"
#include "netmidi/ControlPacket.h"
#include "netmidi/Journal.h"
#include "netmidi/Limits.h"
#include "netmidi/Log.h"
#include "netmidi/ParticipantStream.h"
#include "netmidi/PeerClock.h"
#include "netmidi/SessionTime.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace netmidi {

// The session's two UDP ports; peers tell them apart by parity.
enum class Port { control, data };

// What the session needs of its owner.
class SessionLink {
public:
  virtual ~SessionLink() = default;
  virtual void send(Port port, const Address& to, const Bytes& datagram) = 0;
  // A participant joined; the returned text ends the "joined" log line
  // (for example: as JACK client "Skrivo").
  virtual std::string attachParticipant(ParticipantId id, const std::string& name) = 0;
  virtual void detachParticipant(ParticipantId id) = 0;
  virtual void deliverMidi(ParticipantId id, const std::vector<Bytes>& commands) = 0;
  // A number nobody may guess, for tokens and sequence numbers.
  virtual std::uint32_t randomWord() = 0;
};

struct SessionConfig {
  std::string name;
  std::uint32_t ssrc = 0;
  std::size_t maxParticipants = 16;
  std::vector<Network> allow; // empty: anyone
  std::chrono::milliseconds silenceLimit{30000};
  // Off for peers that misread the recovery journal: packets then carry none.
  bool journal = true;
};

class Session {
public:
  Session(SessionConfig config, SessionLink& link, Log& log, Clock::time_point now);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void controlPacket(const Address& from, ByteView datagram, Clock::time_point now);
  void dataPacket(const Address& from, ByteView datagram, Clock::time_point now);
  // Invites the session at `control` and keeps it joined: retried while it
  // does not answer and after it leaves, and at once when it stops answering
  // clock sync (it may have restarted).
  void connect(const Address& control, Clock::time_point now);
  // MIDI to one participant: complete messages.
  void send(ParticipantId id, const std::vector<Bytes>& commands, Clock::time_point now);
  // Timers: clock sync, feedback, invitation retries, silence.
  void tick(Clock::time_point now);
  Clock::time_point nextWake() const;
  // BY to every participant, and to those waiting for a place (on shutdown).
  void endAll(Clock::time_point now);
  // Ends a participant that cannot be served here (its JACK ports cannot be made): BY, and
  // a line saying why.
  void dismiss(ParticipantId id, const std::string& why, Clock::time_point now);

  // Public surface of the protocol library for what watches a session from outside (the
  // tests and the fuzzer read them; the service does not need them).
  // Participants that have joined on both ports.
  std::size_t participantCount() const { return participants_.size(); }
  // Control invitations answered whose data invitation has not come yet.
  std::size_t halfJoinedCount() const { return admission_.halfJoinedCount(); }
  // Answered on both ports while every place was taken: they wait for one.
  std::size_t waitingCount() const { return admission_.waitingCount(); }
  const std::string& nameOf(ParticipantId id) const;

private:
  struct Target {
    enum class Stage { waiting, control, data, joined };
    Address control;
    Stage stage = Stage::waiting;
    std::uint32_t token = 0;
    Clock::time_point nextTry;
    int tries = 0;
    int quickTriesLeft = 0; // invitations sent more often while a joined peer may have restarted
    std::optional<ParticipantId> participant;
  };
  enum class Reason { bye, silence, replaced, shutdown, gaveWay, dismissed };

  void dispatch(const Address& from, const ControlPacket& packet, Port port, Clock::time_point now);
  void handleInvitation(const Address& from, const SessionPacket& packet, Port port, Clock::time_point now);
  void acceptControl(const Address& from, const SessionPacket& packet, Clock::time_point now);
  void acceptData(const Address& from, const SessionPacket& packet, Clock::time_point now);
  void takeAnswer(const Address& from, const SessionPacket& packet, Port port, Clock::time_point now);
  void joinTarget(std::size_t index, const Address& from, const SessionPacket& packet, Clock::time_point now);
  void endOnRequest(const Address& from, const SessionPacket& packet, Clock::time_point now);
  void syncClock(const Address& from, const ClockSync& packet, Clock::time_point now);
  void applyFeedback(const Address& from, const ReceiverFeedback& packet);
  bool answerClock(Participant& participant, const ClockSync& packet, Clock::time_point now);
  void deliver(ParticipantId id, const std::vector<Bytes>& commands);
  bool allowed(std::uint32_t ip) const;
  bool withinRate(const Address& from, Clock::time_point now);
  void refuse(const Address& from, const SessionPacket& packet, Port port, const std::string& why,
              Clock::time_point now);
  void reply(const Address& to, Command command, std::uint32_t token, Port port);
  Participant fromInvitation(const HalfJoined& entry, const Address& data) const;
  ParticipantId admit(Participant participant, Clock::time_point now, bool logged = true);
  void seatWaiting(Clock::time_point now);
  void expireWaiting(Clock::time_point now);
  bool renew(Participant& participant, std::uint32_t ssrc, std::uint32_t token, const Address& data,
             Clock::time_point now);
  void remove(ParticipantId id, Reason reason, Clock::time_point now);
  void retryLater(Target& target, Clock::time_point now);
  void inviteAgainSoon(Target& target, Clock::time_point now);
  void tickTarget(Target& target, Clock::time_point now);
  void tickParticipant(ParticipantId id, Participant& participant, Clock::time_point now);
  void askClock(Participant& participant, Clock::time_point now);
  std::string describe(const Participant& participant) const;
  std::uint64_t timestamp(Clock::time_point now) const { return protocolTime(origin_, now); }
  std::optional<ParticipantId> findBySsrc(std::uint32_t ssrc, const Address& from) const;

  SessionConfig config_;
  SessionLink& link_;
  Log& log_;
  Clock::time_point origin_;
  Places participants_;
  Admission admission_;
  std::vector<Target> targets_;
  InvitationRate invitationRate_;
  ParticipantId nextId_ = 1;
  LineBudget refusalLines_;
  LineBudget rejoinLines_;
  LineBudget gaveWayLines_;
};

} // namespace netmidi
