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
// A peer sends its data invitation right after the control one is answered;
// until then it holds no participant slot, and after this it is forgotten.
constexpr auto halfJoinLimit = 5s;
// More half-joined peers than this push out the oldest: a flood of control
// invitations can delay a real peer by no more than its own round trip.
constexpr std::size_t maxHalfJoined = 64;
// A participant proves it is a peer (not a stranger sending invitations from addresses it
// made up) by completing a clock sync: the initiator's reply returns the time we answered
// with. Real peers sync at once; one that has not within this gives way to a newcomer that
// has, once every place is taken. The newcomer, answered OK meanwhile, waits for its place
// at most as long as a half-joined peer.
constexpr auto syncGrace = 2s;
constexpr auto waitLimit = halfJoinLimit;
constexpr std::size_t maxWaiting = maxHalfJoined;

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
  const auto sameInvitation = [&](const auto& entry) {
    return entry.control == from && entry.ssrc == packet.ssrc && entry.token == packet.token;
  };
  if (std::any_of(halfJoined_.begin(), halfJoined_.end(), sameInvitation) ||
      std::any_of(participants_.begin(), participants_.end(), [&](const auto& entry) { return sameInvitation(entry.second); })) {
    reply(from, Command::invitationAccepted, packet.token, Port::control);
    return;
  }
  const HalfJoined entry{packet.name, packet.ssrc, packet.token, from, now};
  if (participants_.size() >= config_.maxParticipants && !staleEntryOf(entry) && !anyUnsynced()) {
    refuse(from, packet, Port::control,
           "participant limit " + std::to_string(config_.maxParticipants) + " reached", now);
    return;
  }
  keepHalfJoined(entry);
  reply(from, Command::invitationAccepted, packet.token, Port::control);
}

void Session::keepHalfJoined(HalfJoined entry) {
  // A peer that invites again from the same port has started over.
  std::erase_if(halfJoined_, [&entry](const HalfJoined& other) { return other.control == entry.control; });
  if (halfJoined_.size() >= maxHalfJoined) {
    halfJoined_.erase(halfJoined_.begin());
  }
  halfJoined_.push_back(std::move(entry));
}

void Session::expireHalfJoined(Clock::time_point now) {
  std::erase_if(halfJoined_, [now](const HalfJoined& entry) { return now - entry.since >= halfJoinLimit; });
}

// A participant that comes back (woken, restarted: new SSRC or not) replaces
// its stale entry, but only once it has joined on both ports.
std::optional<ParticipantId> Session::staleEntryOf(const HalfJoined& entry) const {
  for (const auto& [id, participant] : participants_) {
    if (participant.control.ip == entry.control.ip &&
        (participant.ssrc == entry.ssrc || participant.control == entry.control || participant.name == entry.name)) {
      return id;
    }
  }
  return std::nullopt;
}

void Session::acceptData(const Address& from, const SessionPacket& packet, Clock::time_point now) {
  const auto found = std::find_if(halfJoined_.begin(), halfJoined_.end(), [&](const HalfJoined& entry) {
    return entry.control.ip == from.ip && entry.ssrc == packet.ssrc && entry.token == packet.token;
  });
  if (found == halfJoined_.end()) {
    // Our answer to a joined (or waiting) participant's data invitation was lost: answer again.
    const auto sameInvitation = [&](const Participant& entry) {
      return entry.data == from && entry.ssrc == packet.ssrc && entry.token == packet.token;
    };
    const bool joined = std::any_of(participants_.begin(), participants_.end(),
                                    [&](const auto& entry) { return sameInvitation(entry.second); });
    if (joined || std::any_of(waiting_.begin(), waiting_.end(), sameInvitation)) {
      reply(from, Command::invitationAccepted, packet.token, Port::data);
    }
    return; // else no control invitation first: unknown on the data port
  }
  const HalfJoined entry = *found;
  halfJoined_.erase(found);
  const std::optional<ParticipantId> stale = staleEntryOf(entry);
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
    if (!anyUnsynced()) {
      refuse(from, packet, Port::data, "participant limit " + std::to_string(config_.maxParticipants) + " reached",
             now);
      return;
    }
    reply(from, Command::invitationAccepted, packet.token, Port::data);
    Participant waiting = fromInvitation(entry, from);
    waiting.joinedAt = now;
    waiting.clock = PeerClock(now);
    keepWaiting(std::move(waiting));
    return;
  }
  reply(from, Command::invitationAccepted, packet.token, Port::data);
  admit(fromInvitation(entry, from), now, logged);
}

Session::Participant Session::fromInvitation(const HalfJoined& entry, const Address& data) const {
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

bool Session::anyUnsynced() const {
  return std::any_of(participants_.begin(), participants_.end(),
                     [](const auto& entry) { return !entry.second.clock.synced(); });
}

// The participant that has been without a clock sync longest, once that is over the grace.
std::optional<ParticipantId> Session::givesWay(Clock::time_point now) const {
  std::optional<ParticipantId> oldest;
  for (const auto& [id, participant] : participants_) {
    if (!participant.clock.synced() && now - participant.joinedAt >= syncGrace &&
        (!oldest || participant.joinedAt < participants_.at(*oldest).joinedAt)) {
      oldest = id;
    }
  }
  return oldest;
}

// Waiting holds no place and no ports; a flood of newcomers pushes out the oldest that has
// not synced, so a peer that has keeps its turn.
void Session::keepWaiting(Participant participant) {
  std::erase_if(waiting_, [&participant](const Participant& other) { return other.control == participant.control; });
  if (waiting_.size() >= maxWaiting) {
    auto out =
        std::find_if(waiting_.begin(), waiting_.end(), [](const Participant& other) { return !other.clock.synced(); });
    if (out == waiting_.end()) {
      out = waiting_.begin();
    }
    reply(out->control, Command::endSession, out->token, Port::control);
    waiting_.erase(out);
  }
  waiting_.push_back(std::move(participant));
}

// Those that have synced take the places that are free, or those of participants that have
// not synced in time; in the order they came.
void Session::seatWaiting(Clock::time_point now) {
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    if (!it->clock.synced()) {
      ++it;
      continue;
    }
    bool logged = true;
    if (participants_.size() >= config_.maxParticipants) {
      const std::optional<ParticipantId> out = givesWay(now);
      if (!out) {
        return;
      }
      const auto grace = std::chrono::duration_cast<std::chrono::seconds>(syncGrace).count();
      logged = gaveWayLines_.log(describe(participants_.at(*out)) + " (no clock sync in " + std::to_string(grace) +
                                     " s) to " + quoted(it->name),
                                 now);
      remove(*out, Reason::gaveWay, now);
    }
    Participant seated = std::move(*it);
    it = waiting_.erase(it);
    admit(std::move(seated), now, logged);
  }
}

void Session::expireWaiting(Clock::time_point now) {
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    if (now - it->joinedAt < waitLimit) {
      ++it;
      continue;
    }
    refusalLines_.log(it->control.text() + " " + quoted(it->name) + " (participant limit " +
                          std::to_string(config_.maxParticipants) + " reached; sent BY)",
                      now);
    reply(it->control, Command::endSession, it->token, Port::control);
    it = waiting_.erase(it);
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
  std::erase_if(waiting_, [&](const Participant& entry) {
    return entry.ssrc == packet.ssrc && (entry.control == from || entry.data == from);
  });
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
  const auto waiting = std::find_if(waiting_.begin(), waiting_.end(), ours);
  if (waiting != waiting_.end() && answerClock(*waiting, packet, now)) {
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
  expireHalfJoined(now);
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
  Clock::time_point wake = Clock::time_point::max();
  if (!halfJoined_.empty()) {
    wake = halfJoined_.front().since + halfJoinLimit;
  }
  if (!waiting_.empty()) {
    wake = std::min(wake, waiting_.front().joinedAt + waitLimit);
  }
  const bool seatWanted = std::any_of(waiting_.begin(), waiting_.end(), [](const Participant& p) { return p.clock.synced(); });
  for (const Target& target : targets_) {
    if (target.stage != Target::Stage::joined) {
      wake = std::min(wake, target.nextTry);
    }
  }
  for (const auto& [id, participant] : participants_) {
    wake = std::min(wake, participant.clock.lastHeard() + config_.silenceLimit);
    if (seatWanted && !participant.clock.synced()) {
      wake = std::min(wake, participant.joinedAt + syncGrace);
    }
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
  for (const Participant& entry : waiting_) {
    reply(entry.control, Command::endSession, entry.token, Port::control);
  }
  waiting_.clear();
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
