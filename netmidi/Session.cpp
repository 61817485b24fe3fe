#include "netmidi/Session.h"

#include "netmidi/RtpMidi.h"

#include <algorithm>
#include <cstdio>
#include <sys/random.h>

namespace netmidi {
namespace {

using namespace std::chrono_literals;

// Invitations are sent again each second at first, then less often up to
// half a minute, as long as the peer stays away.
constexpr int quickTries = 10;
constexpr auto quickRetry = 1s;
constexpr auto slowestRetry = 30s;
// The initiator syncs clocks a few times quickly after joining, then every
// ten seconds: what the protocol's peers expect.
constexpr int quickClocks = 6;
constexpr auto quickClock = 1500ms;
constexpr auto steadyClock = 10s;
constexpr auto feedbackInterval = 1s;
// After the last MIDI of a burst, journal-only packets 10, 40 and 160 ms
// apart repair a loss at its very end (nothing else would carry the journal until
// the next burst); they stop once feedback has emptied the journal.
constexpr int guardPackets = 3;
constexpr auto firstGuard = 10ms;
constexpr int guardBackoff = 4;
// Invitations per address: a burst of ten, then one a second.
constexpr double bucketSize = 10;
constexpr double refillPerSecond = 1;
constexpr std::size_t maxBuckets = 1024;

// Refusal lines, from all addresses together: a burst, then one a second;
// a flood from many addresses must not flood the log too.
constexpr double refusalLinesBurst = 20;
constexpr double refusalLinesPerSecond = 1;

// A token bucket: true (and one token less) when one is left.
bool takeToken(double& tokens, Clock::time_point& updated, double size, double perSecond, Clock::time_point now) {
  tokens = std::min(size, tokens + std::chrono::duration<double>(now - updated).count() * perSecond);
  updated = now;
  if (tokens < 1) {
    return false;
  }
  tokens -= 1;
  return true;
}

std::string hex8(std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

} // namespace

std::uint32_t randomWord() {
  std::uint32_t value = 0;
  while (getrandom(&value, sizeof value, 0) != sizeof value) {
  }
  return value;
}

Session::Session(SessionConfig config, SessionLink& link, Log& log, Clock::time_point now)
    : config_(std::move(config)), link_(link), log_(log), origin_(now), refusalLines_{refusalLinesBurst, now, false} {}

const std::string& Session::nameOf(ParticipantId id) const { return participants_.at(id).name; }

std::uint64_t Session::timestamp(Clock::time_point now) const {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now - origin_).count() / 100);
}

std::string Session::describe(const Participant& participant) const {
  return quoted(participant.name) + " from " + participant.control.text() + " ssrc " + hex8(participant.ssrc);
}

std::optional<ParticipantId> Session::findBySsrc(std::uint32_t ssrc, std::uint32_t ip) const {
  for (const auto& [id, participant] : participants_) {
    if (participant.ssrc == ssrc && participant.control.ip == ip) {
      return id;
    }
  }
  return std::nullopt;
}

// BY and RS come from the participant's own ports: another program on its
// host (or behind its NAT) that learns the SSRC must not end or trim its session.
std::optional<ParticipantId> Session::findBySsrc(std::uint32_t ssrc, const Address& from) const {
  for (const auto& [id, participant] : participants_) {
    if (participant.ssrc == ssrc && (participant.control == from || (participant.dataJoined && participant.data == from))) {
      return id;
    }
  }
  return std::nullopt;
}

void Session::controlPacket(const Address& from, ByteView datagram, Clock::time_point now) {
  if (const std::optional<ControlPacket> packet = parseControl(datagram)) {
    dispatch(from, *packet, false, now);
  }
}

void Session::dataPacket(const Address& from, ByteView datagram, Clock::time_point now) {
  if (looksLikeControl(datagram)) {
    if (const std::optional<ControlPacket> packet = parseControl(datagram)) {
      dispatch(from, *packet, true, now);
    }
    return;
  }
  for (auto& [id, participant] : participants_) {
    if (participant.dataJoined && participant.data == from) {
      midi(participant, id, datagram);
      return;
    }
  }
  // Anyone else on the data port is ignored.
}

void Session::dispatch(const Address& from, const ControlPacket& packet, bool onData, Clock::time_point now) {
  if (const auto* session = std::get_if<SessionPacket>(&packet)) {
    switch (session->command) {
    case Command::invitation:
      invitation(from, *session, onData, now);
      break;
    case Command::invitationAccepted:
    case Command::invitationRejected:
      answered(from, *session, onData, now);
      break;
    case Command::endSession:
      bye(from, *session, now);
      break;
    default:
      break;
    }
  } else if (const auto* ck = std::get_if<ClockSync>(&packet); ck != nullptr && onData) {
    clock(from, *ck, now);
  } else if (const auto* rs = std::get_if<ReceiverFeedback>(&packet)) {
    feedback(from, *rs);
  }
}

bool Session::allowed(std::uint32_t ip) const {
  return config_.allow.empty() ||
         std::any_of(config_.allow.begin(), config_.allow.end(), [ip](const Network& n) { return n.contains(ip); });
}

bool Session::withinRate(const Address& from, Clock::time_point now) {
  auto found = buckets_.find(from.ip);
  if (found == buckets_.end()) {
    if (buckets_.size() >= maxBuckets) {
      // Forget the addresses that are back to a full bucket; if none are, everyone starts afresh.
      std::erase_if(buckets_, [now](const auto& entry) {
        return entry.second.tokens + std::chrono::duration<double>(now - entry.second.updated).count() * refillPerSecond >=
               bucketSize;
      });
      if (buckets_.size() >= maxBuckets) {
        buckets_.clear();
      }
    }
    found = buckets_.emplace(from.ip, Bucket{bucketSize, now, false}).first;
  }
  Bucket& bucket = found->second;
  if (takeToken(bucket.tokens, bucket.updated, bucketSize, refillPerSecond, now)) {
    bucket.reported = bucket.reported && bucket.tokens < bucketSize - 1;
    return true;
  }
  if (!bucket.reported) {
    bucket.reported = true;
    logRefusal(from.text() + " (too many invitations; further ones dropped quietly for a while)", now);
  }
  return false;
}

void Session::logRefusal(const std::string& what, Clock::time_point now) {
  if (!takeToken(refusalLines_.tokens, refusalLines_.updated, refusalLinesBurst, refusalLinesPerSecond, now)) {
    ++refusalsUnlogged_;
    return;
  }
  if (refusalsUnlogged_ > 0) {
    log_.info("refused: " + std::to_string(refusalsUnlogged_) + " more not logged");
    refusalsUnlogged_ = 0;
  }
  log_.info("refused: " + what);
}

void Session::reply(const Address& to, Command command, std::uint32_t token, bool onData) {
  SessionPacket packet{command, protocolVersion, token, config_.ssrc,
                       command == Command::invitationAccepted ? config_.name : std::string()};
  const Bytes datagram = serialize(packet);
  onData ? link_.sendData(to, datagram) : link_.sendControl(to, datagram);
}

void Session::refuse(const Address& from, const SessionPacket& packet, const std::string& why, Clock::time_point now) {
  logRefusal(from.text() + " " + quoted(packet.name) + " (" + why + ")", now);
  reply(from, Command::invitationRejected, packet.token, false);
}

void Session::invitation(const Address& from, const SessionPacket& packet, bool onData, Clock::time_point now) {
  if (!withinRate(from, now)) {
    return;
  }
  onData ? acceptData(from, packet, now) : acceptControl(from, packet, now);
}

void Session::acceptControl(const Address& from, const SessionPacket& packet, Clock::time_point now) {
  if (!allowed(from.ip)) {
    refuse(from, packet, "not allowed", now);
    return;
  }
  // The same invitation again: our answer was lost, or a retry arrives late,
  // after the join. A participant that restarts invites with a new token.
  for (auto& [id, participant] : participants_) {
    if (participant.control == from && participant.ssrc == packet.ssrc && participant.token == packet.token) {
      reply(from, Command::invitationAccepted, packet.token, false);
      return;
    }
  }
  // A participant that comes back (woken, restarted: new SSRC or not) replaces its stale entry.
  std::optional<ParticipantId> stale;
  for (const auto& [id, participant] : participants_) {
    if (participant.control.ip == from.ip &&
        (participant.ssrc == packet.ssrc || participant.control == from || participant.name == packet.name)) {
      stale = id;
    }
  }
  if (stale) {
    log_.info("rejoined: " + quoted(packet.name) + " from " + from.text() + " ssrc " + hex8(packet.ssrc) +
              " replaces its stale entry");
    remove(*stale, Reason::replaced, now);
  }
  if (participants_.size() >= config_.maxParticipants) {
    refuse(from, packet, "participant limit " + std::to_string(config_.maxParticipants) + " reached", now);
    return;
  }
  Participant participant;
  participant.name = packet.name;
  participant.ssrc = packet.ssrc;
  participant.token = packet.token;
  participant.control = from;
  participant.lastClock = now;
  participants_.emplace(nextId_++, std::move(participant));
  reply(from, Command::invitationAccepted, packet.token, false);
}

void Session::acceptData(const Address& from, const SessionPacket& packet, Clock::time_point now) {
  const std::optional<ParticipantId> id = findBySsrc(packet.ssrc, from.ip);
  if (!id) {
    return; // no control invitation first: unknown on the data port
  }
  Participant& participant = participants_.at(*id);
  if (participant.token != packet.token || participant.weInvited) {
    return;
  }
  reply(from, Command::invitationAccepted, packet.token, true);
  if (!participant.dataJoined) {
    participant.data = from;
    joinedNow(*id, participant, now);
  }
}

void Session::joinedNow(ParticipantId id, Participant& participant, Clock::time_point now) {
  participant.dataJoined = true;
  participant.lastClock = now;
  participant.nextClock = now;
  participant.nextSequence = randomWord() & 0xFFFF;
  const std::string how = link_.joined(id, participant.name);
  log_.info("joined: " + describe(participant) + " " + how);
}

void Session::answered(const Address& from, const SessionPacket& packet, bool onData, Clock::time_point now) {
  for (std::size_t index = 0; index < targets_.size(); ++index) {
    Target& target = targets_[index];
    // Some peers answer from the other port than the one asked; the token says it is ours.
    const bool expected = from.ip == target.control.ip &&
                          target.stage == (onData ? Target::Stage::data : Target::Stage::control);
    if (!expected || packet.token != target.token) {
      continue;
    }
    if (packet.command == Command::invitationRejected) {
      retryLater(target, now);
      log_.info("invitation refused by " + from.text() + " (NO); retrying in " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(target.nextTry - now).count()) + " s");
      return;
    }
    if (!onData) {
      target.stage = Target::Stage::data;
      target.tries = 0;
      target.nextTry = now;
      tickTarget(target, now);
      return;
    }
    if (participants_.size() >= config_.maxParticipants) {
      retryLater(target, now);
      return;
    }
    target.stage = Target::Stage::joined;
    Participant participant;
    participant.name = packet.name;
    participant.ssrc = packet.ssrc;
    participant.token = packet.token;
    participant.control = target.control;
    participant.data = from;
    participant.weInvited = true;
    participant.target = index;
    const ParticipantId id = nextId_++;
    joinedNow(id, participants_.emplace(id, std::move(participant)).first->second, now);
    return;
  }
}

void Session::bye(const Address& from, const SessionPacket& packet, Clock::time_point now) {
  const std::optional<ParticipantId> id = findBySsrc(packet.ssrc, from);
  if (!id) {
    return;
  }
  log_.info("left: " + describe(participants_.at(*id)) + " (sent BY)");
  remove(*id, Reason::bye, now);
}

void Session::clock(const Address& from, const ClockSync& packet, Clock::time_point now) {
  for (auto& [id, participant] : participants_) {
    if (!participant.dataJoined || participant.data != from || participant.ssrc != packet.ssrc) {
      continue;
    }
    participant.lastClock = now;
    if (packet.count == 2) {
      return;
    }
    ClockSync answer = packet;
    answer.ssrc = config_.ssrc;
    answer.count = packet.count + 1;
    answer.timestamps[answer.count] = timestamp(now);
    link_.sendData(participant.data, serialize(answer));
    return;
  }
}

void Session::feedback(const Address& from, const ReceiverFeedback& packet) {
  if (const std::optional<ParticipantId> id = findBySsrc(packet.ssrc, from)) {
    participants_.at(*id).journal.acknowledge(packet.sequence);
  }
}

void Session::midi(Participant& participant, ParticipantId id, ByteView datagram) {
  const std::optional<RtpMidiPacket> packet = parseRtpMidi(datagram, participant.runningStatus);
  if (!packet || packet->header.ssrc != participant.ssrc) {
    return;
  }
  StreamReceiver::Result result = participant.receiver.receive(packet->header.sequence, packet->commands, packet->journal);
  if (result.late) {
    return;
  }
  participant.feedbackDue = true;
  if (log_.debugging()) {
    for (const Bytes& command : result.repaired) {
      log_.debug("repaired from " + quoted(participant.name) + ": " + hex(command));
    }
    for (const Bytes& command : result.delivered) {
      log_.debug("midi from " + quoted(participant.name) + ": " + hex(command));
    }
  }
  result.repaired.insert(result.repaired.end(), result.delivered.begin(), result.delivered.end());
  if (!result.repaired.empty()) {
    link_.received(id, result.repaired);
  }
}

void Session::send(ParticipantId id, const std::vector<Bytes>& commands, Clock::time_point now) {
  const auto found = participants_.find(id);
  if (found == participants_.end() || !found->second.dataJoined) {
    return;
  }
  Participant& participant = found->second;
  for (const std::vector<Bytes>& part : splitForPackets(commands)) {
    sendPacket(participant, part, now);
    if (log_.debugging()) {
      for (const Bytes& command : part) {
        log_.debug("midi to " + quoted(participant.name) + ": " + hex(command));
      }
    }
  }
  participant.guardsLeft = guardPackets;
  participant.guardGap = firstGuard;
  participant.nextGuard = now + firstGuard;
}

void Session::sendPacket(Participant& participant, const std::vector<Bytes>& commands, Clock::time_point now) {
  const Sequence sequence = participant.nextSequence++;
  const Bytes journal = participant.journal.encode(sequence);
  const RtpHeader header{static_cast<std::uint16_t>(sequence), static_cast<std::uint32_t>(timestamp(now)), config_.ssrc};
  link_.sendData(participant.data, buildRtpMidi(header, commands, journal));
  participant.journal.record(sequence, commands);
}

void Session::sendGuard(Participant& participant, Clock::time_point now) {
  if (participant.journal.encode(participant.nextSequence).empty()) {
    participant.guardsLeft = 0; // the receiver has it all
    return;
  }
  sendPacket(participant, {}, now);
  --participant.guardsLeft;
  participant.guardGap *= guardBackoff;
  participant.nextGuard = now + participant.guardGap;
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
}

void Session::tickTarget(Target& target, Clock::time_point now) {
  if (target.stage == Target::Stage::joined || now < target.nextTry) {
    return;
  }
  if (target.stage == Target::Stage::waiting) {
    target.stage = Target::Stage::control;
    target.token = randomWord();
    log_.info("inviting: " + target.control.text());
  } else if (++target.tries > quickTries) {
    retryLater(target, now); // no answer: start over later
    return;
  }
  SessionPacket invitation{Command::invitation, protocolVersion, target.token, config_.ssrc, config_.name};
  if (target.stage == Target::Stage::control) {
    link_.sendControl(target.control, serialize(invitation));
  } else {
    link_.sendData(Address{target.control.ip, static_cast<std::uint16_t>(target.control.port + 1)}, serialize(invitation));
  }
  target.nextTry = now + quickRetry;
}

void Session::tickParticipant(ParticipantId id, Participant& participant, Clock::time_point now) {
  if (now - participant.lastClock > config_.silenceLimit) {
    log_.info("timed out: " + describe(participant) + " (no clock sync for " +
              std::to_string(std::chrono::duration_cast<std::chrono::seconds>(config_.silenceLimit).count()) + " s)");
    remove(id, Reason::silence, now);
    return;
  }
  if (!participant.dataJoined) {
    return;
  }
  if (participant.weInvited && now >= participant.nextClock) {
    ClockSync sync{config_.ssrc, 0, {timestamp(now), 0, 0}};
    link_.sendData(participant.data, serialize(sync));
    ++participant.clocksSent;
    participant.nextClock = now + (participant.clocksSent < quickClocks ? Clock::duration(quickClock) : Clock::duration(steadyClock));
  }
  if (participant.guardsLeft > 0 && now >= participant.nextGuard) {
    sendGuard(participant, now);
  }
  if (participant.feedbackDue && now >= participant.nextFeedback) {
    if (const std::optional<std::uint16_t> highest = participant.receiver.highest()) {
      link_.sendControl(participant.control, serialize(ReceiverFeedback{config_.ssrc, *highest}));
    }
    participant.feedbackDue = false;
    participant.nextFeedback = now + feedbackInterval;
  }
}

void Session::tick(Clock::time_point now) {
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
  for (const Target& target : targets_) {
    if (target.stage != Target::Stage::joined) {
      wake = std::min(wake, target.nextTry);
    }
  }
  for (const auto& [id, participant] : participants_) {
    wake = std::min(wake, participant.lastClock + config_.silenceLimit);
    if (participant.dataJoined && participant.weInvited) {
      wake = std::min(wake, participant.nextClock);
    }
    if (participant.feedbackDue) {
      wake = std::min(wake, participant.nextFeedback);
    }
    if (participant.guardsLeft > 0) {
      wake = std::min(wake, participant.nextGuard);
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
  if (reason == Reason::shutdown || reason == Reason::silence) {
    reply(participant.control, Command::endSession, participant.token, false);
  }
  if (participant.target) {
    Target& target = targets_[*participant.target];
    target.tries = 0;
    retryLater(target, now);
  }
  const bool joined = participant.dataJoined;
  participants_.erase(found);
  if (joined) {
    link_.left(id);
  }
}

void Session::endAll() {
  while (!participants_.empty()) {
    remove(participants_.begin()->first, Reason::shutdown, Clock::now());
  }
}

} // namespace netmidi
