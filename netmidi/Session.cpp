#include "netmidi/Session.h"

#include <algorithm>
#include <cstdio>

namespace netmidi {
namespace {

using namespace std::chrono_literals;

// Invitations are sent again each second at first, then less often up to
// half a minute, as long as the peer stays away.
constexpr int quickTries = 10;
constexpr auto quickRetry = 1s;
constexpr auto slowestRetry = 30s;
// A joined peer that we invited and that misses a clock-sync answer may have
// restarted and dropped our session: it is invited again at once, then every
// quarter second for two seconds, then as above. A peer that still knows us
// ignores the new token and answers the next clock sync.
constexpr int rejoinTries = 8;
constexpr auto rejoinRetry = 250ms;

std::string hex8(std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

Address dataPortOf(const Address& control) { return Address{control.ip, static_cast<std::uint16_t>(control.port + 1)}; }

} // namespace

Session::Session(SessionConfig config, SessionLink& link, Log& log, Clock::time_point now)
    : config_(std::move(config)), link_(link), log_(log), origin_(now), refusalLines_(log, "refused: ", now),
      rejoinLines_(log, "rejoined: ", now), gaveWayLines_(log, "gave way: ", now) {}

const std::string& Session::nameOf(ParticipantId id) const { return participants_.at(id).name; }

std::string Session::describe(const Participant& participant) const {
  return quoted(participant.name) + " from " + participant.control.text() + " ssrc " + hex8(participant.ssrc);
}

// BY and RS come from the participant's own ports: another program on its
// host (or behind its NAT) that learns the SSRC must not end or trim its session.
std::optional<ParticipantId> Session::findBySsrc(std::uint32_t ssrc, const Address& from) const {
  for (const auto& [id, participant] : participants_) {
    if (participant.ssrc == ssrc && (participant.control == from || participant.data == from)) {
      return id;
    }
  }
  return std::nullopt;
}

// What does not parse as a session packet is dropped unanswered: an answer needs its token
// and SSRC.
void Session::controlPacket(const Address& from, ByteView datagram, Clock::time_point now) {
  if (const std::optional<ControlPacket> packet = parseControl(datagram)) {
    dispatch(from, *packet, Port::control, now);
  }
}

void Session::dataPacket(const Address& from, ByteView datagram, Clock::time_point now) {
  if (looksLikeControl(datagram)) {
    if (const std::optional<ControlPacket> packet = parseControl(datagram)) {
      dispatch(from, *packet, Port::data, now);
    }
    return;
  }
  for (auto& [id, participant] : participants_) {
    if (participant.data == from) {
      deliver(id, participant.stream->receive(datagram, now));
      return;
    }
  }
  // Anyone else on the data port is ignored.
}

void Session::dispatch(const Address& from, const ControlPacket& packet, Port port, Clock::time_point now) {
  if (const auto* session = std::get_if<SessionPacket>(&packet)) {
    switch (session->command) {
    case Command::invitation:
      handleInvitation(from, *session, port, now);
      break;
    case Command::invitationAccepted:
    case Command::invitationRejected:
      takeAnswer(from, *session, port, now);
      break;
    case Command::endSession:
      endOnRequest(from, *session, now);
      break;
    default:
      break;
    }
  } else if (const auto* ck = std::get_if<ClockSync>(&packet); ck != nullptr && port == Port::data) {
    syncClock(from, *ck, now);
  } else if (const auto* rs = std::get_if<ReceiverFeedback>(&packet)) {
    applyFeedback(from, *rs);
  }
}

bool Session::allowed(std::uint32_t ip) const {
  return config_.allow.empty() ||
         std::any_of(config_.allow.begin(), config_.allow.end(), [ip](const Network& n) { return n.contains(ip); });
}

bool Session::withinRate(const Address& from, Clock::time_point now) {
  const InvitationRate::Verdict verdict = invitationRate_.check(from.ip, now);
  if (verdict == InvitationRate::Verdict::dropFirst) {
    refusalLines_.log(from.text() + " (too many invitations; further ones dropped quietly for a while)", now);
  }
  return verdict == InvitationRate::Verdict::take;
}

void Session::reply(const Address& to, Command command, std::uint32_t token, Port port) {
  SessionPacket packet{command, protocolVersion, token, config_.ssrc,
                       command == Command::invitationAccepted ? config_.name : std::string()};
  link_.send(port, to, serialize(packet));
}

void Session::refuse(const Address& from, const SessionPacket& packet, Port port, const std::string& why,
                     Clock::time_point now) {
  refusalLines_.log(from.text() + " " + quoted(packet.name) + " (" + why + ")", now);
  reply(from, Command::invitationRejected, packet.token, port);
}

void Session::handleInvitation(const Address& from, const SessionPacket& packet, Port port, Clock::time_point now) {
  if (!withinRate(from, now)) {
    return;
  }
  port == Port::data ? acceptData(from, packet, now) : acceptControl(from, packet, now);
}

// The control invitation only: it is answered and remembered for a few
// seconds, holding no participant slot until the data invitation completes it.
void Session::acceptControl(const Address& from, const SessionPacket& packet, Clock::time_point now) {
  if (!allowed(from.ip)) {
    refuse(from, packet, Port::control, "not allowed", now);
    return;
  }
  // The same invitation again: our answer was lost, or a retry arrives late,
  // after the join. A participant that restarts invites with a new token.
  if (admission_.answered(participants_, from, packet.ssrc, packet.token)) {
    reply(from, Command::invitationAccepted, packet.token, Port::control);
    return;
  }
  const HalfJoined entry{packet.name, packet.ssrc, packet.token, from, now};
  if (participants_.size() >= config_.maxParticipants && !Admission::staleEntryOf(participants_, entry) &&
      !Admission::anyUnsynced(participants_)) {
    refuse(from, packet, Port::control,
           "participant limit " + std::to_string(config_.maxParticipants) + " reached", now);
    return;
  }
  admission_.keepHalfJoined(entry);
  reply(from, Command::invitationAccepted, packet.token, Port::control);
}

void Session::acceptData(const Address& from, const SessionPacket& packet, Clock::time_point now) {
  const std::optional<HalfJoined> completed = admission_.completeHalfJoined(from, packet.ssrc, packet.token);
  if (!completed) {
    // Our answer to a joined (or waiting) participant's data invitation was lost: answer again.
    if (admission_.answeredData(participants_, from, packet.ssrc, packet.token)) {
      reply(from, Command::invitationAccepted, packet.token, Port::data);
    }
    return; // else no control invitation first: unknown on the data port
  }
  const HalfJoined& entry = *completed;
  const std::optional<ParticipantId> stale = Admission::staleEntryOf(participants_, entry);
  if (stale && renew(participants_.at(*stale), entry.ssrc, entry.token, from, now)) {
    reply(from, Command::invitationAccepted, packet.token, Port::data);
    return;
  }
  bool logged = true;
  if (stale) {
    logged = rejoinLines_.log(
        quoted(entry.name) + " from " + entry.control.text() + " ssrc " + hex8(entry.ssrc) + " replaces its stale entry",
        now);
    remove(*stale, Reason::replaced, now);
  } else if (participants_.size() >= config_.maxParticipants) {
    if (!Admission::anyUnsynced(participants_)) {
      refuse(from, packet, Port::data, "participant limit " + std::to_string(config_.maxParticipants) + " reached",
             now);
      return;
    }
    reply(from, Command::invitationAccepted, packet.token, Port::data);
    Participant waiting = fromInvitation(entry, from);
    waiting.joinedAt = now;
    waiting.clock = PeerClock(now);
    if (const std::optional<Participant> out = admission_.keepWaiting(std::move(waiting))) {
      reply(out->control, Command::endSession, out->token, Port::control);
    }
    return;
  }
  reply(from, Command::invitationAccepted, packet.token, Port::data);
  admit(fromInvitation(entry, from), now, logged);
}

Participant Session::fromInvitation(const HalfJoined& entry, const Address& data) const {
  Participant participant;
  participant.name = entry.name;
  participant.ssrc = entry.ssrc;
  participant.token = entry.token;
  participant.control = entry.control;
  participant.data = data;
  // A peer we invite that invites us first is the same session.
  for (std::size_t index = 0; index < targets_.size(); ++index) {
    if (targets_[index].control == entry.control && !targets_[index].participant) {
      participant.target = index;
    }
  }
  return participant;
}

// Those that have synced take the places that are free, or those of participants that have
// not synced in time; in the order they came.
void Session::seatWaiting(Clock::time_point now) {
  while (const Participant* next = admission_.nextToSeat()) {
    bool logged = true;
    if (participants_.size() >= config_.maxParticipants) {
      const std::optional<ParticipantId> out = Admission::givesWay(participants_, now);
      if (!out) {
        return;
      }
      const auto grace = std::chrono::duration_cast<std::chrono::seconds>(Admission::syncGrace).count();
      logged = gaveWayLines_.log(describe(participants_.at(*out)) + " (no clock sync in " + std::to_string(grace) +
                                     " s) to " + quoted(next->name),
                                 now);
      remove(*out, Reason::gaveWay, now);
    }
    admit(admission_.takeNextToSeat(), now, logged);
  }
}

void Session::expireWaiting(Clock::time_point now) {
  for (const Participant& entry : admission_.expireWaiting(now)) {
    refusalLines_.log(entry.control.text() + " " + quoted(entry.name) + " (participant limit " +
                          std::to_string(config_.maxParticipants) + " reached; sent BY)",
                      now);
    reply(entry.control, Command::endSession, entry.token, Port::control);
  }
}

// The same run of a peer (its SSRC unchanged) inviting or invited again, as
// when clock-sync answers went missing: its session, ports and streams go on.
bool Session::renew(Participant& participant, std::uint32_t ssrc, std::uint32_t token, const Address& data,
                    Clock::time_point now) {
  if (participant.ssrc != ssrc || participant.data.ip != data.ip) {
    return false;
  }
  participant.token = token;
  participant.data = data;
  participant.clock.heard(now);
  // A peer that keeps its SSRC across a restart numbers its packets afresh.
  participant.stream->restartReceiving();
  return true;
}

ParticipantId Session::admit(Participant participant, Clock::time_point now, bool logged) {
  participant.joinedAt = now;
  participant.clock.joined(now);
  participant.stream.emplace(ParticipantStream::Setup{config_.ssrc, config_.journal, origin_}, participant.name,
                             participant.ssrc, static_cast<std::uint16_t>(link_.randomWord() & 0xFFFF), log_);
  const ParticipantId id = nextId_++;
  Participant& joined = participants_.emplace(id, std::move(participant)).first->second;
  if (joined.target) {
    Target& target = targets_[*joined.target];
    target.stage = Target::Stage::joined;
    target.participant = id;
    target.tries = 0;
  }
  const std::string how = link_.attachParticipant(id, joined.name);
  if (logged) {
    log_.info("joined: " + describe(joined) + " " + how);
  }
  return id;
}

void Session::takeAnswer(const Address& from, const SessionPacket& packet, Port port, Clock::time_point now) {
  for (std::size_t index = 0; index < targets_.size(); ++index) {
    Target& target = targets_[index];
    // Some peers answer from the other port than the one asked; the token says it is ours.
    const bool expected = from.ip == target.control.ip &&
                          target.stage == (port == Port::data ? Target::Stage::data : Target::Stage::control);
    if (!expected || packet.token != target.token) {
      continue;
    }
    if (packet.command == Command::invitationRejected) {
      retryLater(target, now);
      log_.info("invitation refused by " + from.text() + " (NO); retrying in " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(target.nextTry - now).count()) + " s");
      return;
    }
    if (port == Port::control) {
      target.stage = Target::Stage::data;
      target.tries = 0;
      target.nextTry = now;
      tickTarget(target, now);
      return;
    }
    joinTarget(index, from, packet, now);
    return;
  }
}

// The data invitation was accepted: the peer is a participant, in place of
// the entry of its previous run when it restarted.
void Session::joinTarget(std::size_t index, const Address& from, const SessionPacket& packet, Clock::time_point now) {
  Target& target = targets_[index];
  if (target.participant && renew(participants_.at(*target.participant), packet.ssrc, packet.token, from, now)) {
    target.stage = Target::Stage::joined;
    return;
  }
  bool logged = true;
  if (target.participant) {
    const Participant& old = participants_.at(*target.participant);
    logged = rejoinLines_.log(
        quoted(packet.name) + " from " + old.control.text() + " ssrc " + hex8(packet.ssrc) + " replaces its stale entry",
        now);
    remove(*target.participant, Reason::replaced, now);
  } else if (participants_.size() >= config_.maxParticipants) {
    retryLater(target, now);
    return;
  }
  Participant participant;
  participant.name = packet.name;
  participant.ssrc = packet.ssrc;
  participant.token = packet.token;
  participant.control = target.control;
  participant.data = from;
  participant.target = index;
  admit(std::move(participant), now, logged);
}

void Session::endOnRequest(const Address& from, const SessionPacket& packet, Clock::time_point now) {
  admission_.forgetWaiting(from, packet.ssrc);
  const std::optional<ParticipantId> id = findBySsrc(packet.ssrc, from);
  if (!id) {
    return;
  }
  log_.info("left: " + describe(participants_.at(*id)) + " (sent BY)");
  remove(*id, Reason::bye, now);
}

void Session::syncClock(const Address& from, const ClockSync& packet, Clock::time_point now) {
  const auto ours = [&](const Participant& participant) { return participant.data == from && participant.ssrc == packet.ssrc; };
  for (auto& [id, participant] : participants_) {
    if (ours(participant)) {
      answerClock(participant, packet, now);
      return;
    }
  }
  Participant* waiting = admission_.waitingAt(from, packet.ssrc);
  if (waiting != nullptr && answerClock(*waiting, packet, now)) {
    seatWaiting(now);
  }
}

// True when this packet completed an exchange.
bool Session::answerClock(Participant& participant, const ClockSync& packet, Clock::time_point now) {
  const PeerClock::Taken taken = participant.clock.take(packet, config_.ssrc, timestamp(now), now);
  if (taken.answeredOurs && participant.target) {
    targets_[*participant.target].stage = Target::Stage::joined; // it still knows us
  }
  if (taken.answer) {
    link_.send(Port::data, participant.data, serialize(*taken.answer));
  }
  return taken.completed;
}

void Session::applyFeedback(const Address& from, const ReceiverFeedback& packet) {
  if (const std::optional<ParticipantId> id = findBySsrc(packet.ssrc, from)) {
    participants_.at(*id).stream->acknowledge(packet.sequence);
  }
}

void Session::deliver(ParticipantId id, const std::vector<Bytes>& commands) {
  if (!commands.empty()) {
    link_.deliverMidi(id, commands);
  }
}

void Session::send(ParticipantId id, const std::vector<Bytes>& commands, Clock::time_point now) {
  const auto found = participants_.find(id);
  if (found == participants_.end()) {
    return; // the participant has left: there is no one to send its commands to
  }
  Participant& participant = found->second;
  for (const Bytes& datagram : participant.stream->send(commands, now)) {
    link_.send(Port::data, participant.data, datagram);
  }
}

void Session::connect(const Address& control, Clock::time_point now) {
  Target target;
  target.control = control;
  target.nextTry = now;
  targets_.push_back(target);
  tickTarget(targets_.back(), now);
}

void Session::retryLater(Target& target, Clock::time_point now) {
  ++target.tries;
  auto delay = std::chrono::duration_cast<Clock::duration>(quickRetry);
  if (target.tries > quickTries) {
    delay = std::min<Clock::duration>(quickRetry * (1 << std::min(target.tries - quickTries, 5)), slowestRetry);
  }
  target.stage = Target::Stage::waiting;
  target.nextTry = now + delay;
  target.quickTriesLeft = 0;
}

// The joined participant stays until the new session completes or its
// silence runs out; meanwhile its clock sync goes on, and an answer to it
// ends the new invitations.
void Session::inviteAgainSoon(Target& target, Clock::time_point now) {
  if (target.stage != Target::Stage::joined) {
    return; // already inviting
  }
  target.stage = Target::Stage::waiting;
  target.tries = 0;
  target.quickTriesLeft = rejoinTries;
  target.nextTry = now;
  tickTarget(target, now);
}

void Session::tickTarget(Target& target, Clock::time_point now) {
  if (target.stage == Target::Stage::joined || now < target.nextTry) {
    return;
  }
  if (target.stage == Target::Stage::waiting) {
    target.stage = Target::Stage::control;
    target.token = link_.randomWord();
    log_.info("inviting: " + target.control.text());
  } else if (target.stage == Target::Stage::control && target.quickTriesLeft > 0) {
    --target.quickTriesLeft;
  } else if (++target.tries > quickTries) {
    retryLater(target, now); // no answer: start over later
    return;
  }
  SessionPacket invitation{Command::invitation, protocolVersion, target.token, config_.ssrc, config_.name};
  if (target.stage == Target::Stage::control) {
    link_.send(Port::control, target.control, serialize(invitation));
  } else {
    link_.send(Port::data, dataPortOf(target.control), serialize(invitation));
  }
  target.nextTry = now + (target.quickTriesLeft > 0 ? Clock::duration(rejoinRetry) : Clock::duration(quickRetry));
}

void Session::askClock(Participant& participant, Clock::time_point now) {
  const PeerClock::Asked asked = participant.clock.ask(config_.ssrc, timestamp(now), now);
  if (asked.missed && participant.target) {
    inviteAgainSoon(targets_[*participant.target], now);
  }
  if (asked.request) {
    link_.send(Port::data, participant.data, serialize(*asked.request));
  }
}

void Session::tickParticipant(ParticipantId id, Participant& participant, Clock::time_point now) {
  if (now - participant.clock.lastHeard() > config_.silenceLimit) {
    log_.info("timed out: " + describe(participant) + " (no clock sync for " +
              std::to_string(std::chrono::duration_cast<std::chrono::seconds>(config_.silenceLimit).count()) + " s)");
    remove(id, Reason::silence, now);
    return;
  }
  if (participant.target) {
    askClock(participant, now);
  }
  ParticipantStream::Due due = participant.stream->tick(now);
  for (const Bytes& datagram : due.data) {
    link_.send(Port::data, participant.data, datagram);
  }
  if (due.feedback) {
    link_.send(Port::control, participant.control, *due.feedback);
  }
  deliver(id, due.commands);
}

void Session::tick(Clock::time_point now) {
  admission_.expireHalfJoined(now);
  expireWaiting(now);
  seatWaiting(now);
  for (Target& target : targets_) {
    tickTarget(target, now);
  }
  for (auto it = participants_.begin(); it != participants_.end();) {
    const ParticipantId id = it->first;
    ++it; // the participant may be removed
    tickParticipant(id, participants_.at(id), now);
  }
}

Clock::time_point Session::nextWake() const {
  Clock::time_point wake = admission_.nextWake(participants_);
  for (const Target& target : targets_) {
    if (target.stage != Target::Stage::joined) {
      wake = std::min(wake, target.nextTry);
    }
  }
  for (const auto& [id, participant] : participants_) {
    wake = std::min(wake, participant.clock.lastHeard() + config_.silenceLimit);
    wake = std::min(wake, participant.stream->nextWake());
    if (participant.target) {
      wake = std::min(wake, participant.clock.nextAsk());
    }
  }
  return wake;
}

void Session::remove(ParticipantId id, Reason reason, Clock::time_point now) {
  const auto found = participants_.find(id);
  if (found == participants_.end()) {
    return;
  }
  const Participant& participant = found->second;
  if (reason == Reason::shutdown || reason == Reason::silence || reason == Reason::gaveWay ||
      reason == Reason::dismissed) {
    reply(participant.control, Command::endSession, participant.token, Port::control);
  }
  if (participant.target) {
    Target& target = targets_[*participant.target];
    target.participant.reset();
    if (reason != Reason::replaced) {
      target.tries = 0;
      retryLater(target, now);
    }
  }
  participants_.erase(found);
  link_.detachParticipant(id);
}

void Session::endAll(Clock::time_point now) {
  for (const Participant& entry : admission_.takeAllWaiting()) {
    reply(entry.control, Command::endSession, entry.token, Port::control);
  }
  while (!participants_.empty()) {
    remove(participants_.begin()->first, Reason::shutdown, now);
  }
}

void Session::dismiss(ParticipantId id, const std::string& why, Clock::time_point now) {
  if (const auto found = participants_.find(id); found != participants_.end()) {
    log_.info("ended: " + describe(found->second) + " (" + why + "; sent BY)");
    remove(id, Reason::dismissed, now);
  }
}

} // namespace netmidi
