#include "netmidi/ParticipantStream.h"

#include "netmidi/ControlPacket.h"

#include <algorithm>

namespace netmidi {
namespace {

using namespace std::chrono_literals;

constexpr auto feedbackInterval = 1s;
// After the last MIDI of a burst, journal-only packets 10, 40 and 160 ms
// apart repair a loss at its very end (nothing else would carry the journal until
// the next burst); they stop once feedback has emptied the journal.
constexpr int guardPackets = 3;
constexpr auto firstGuard = 10ms;
constexpr int guardBackoff = 4;
// Dropped MIDI is logged when a burst of it starts, and counted until the
// participant has sent none for this long.
constexpr auto dropBurstGap = 1s;

const char* dropText(std::size_t kind) {
  return kind < droppedKinds ? describe(static_cast<Dropped>(kind)) : "malformed packet";
}

} // namespace

ParticipantStream::ParticipantStream(Setup setup, std::string peerName, std::uint32_t peerSsrc,
                                     std::uint16_t firstSequence, Log& log)
    : setup_(setup), name_(std::move(peerName)), peerSsrc_(peerSsrc), log_(&log), nextSequence_(firstSequence) {}

std::vector<Bytes> ParticipantStream::receive(ByteView datagram, Clock::time_point now) {
  const std::optional<RtpHeader> header = parseRtpHeader(datagram);
  if (!header || header->ssrc != peerSsrc_) {
    return {}; // not RTP, or another stream from the same port: none of the participant's MIDI is lost
  }
  const std::optional<RtpMidiPacket> parsed = parseRtpMidi(datagram, runningStatus_);
  if (!parsed) {
    noteDrop(malformedPackets, 1, now);
    return {};
  }
  ReorderWindow::Taken taken = reorder_.take(
      {parsed->header.sequence, parsed->commands, Bytes(parsed->journal.begin(), parsed->journal.end())}, now);
  if (taken.late) {
    return {}; // a duplicate, or older than a packet already played: played now it would be out of order
  }
  if (taken.newest) {
    runningStatus_ = parsed->runningStatus; // a packet that fills a gap comes before it
  }
  for (std::size_t kind = 0; kind < droppedKinds; ++kind) {
    if (parsed->dropped[kind] > 0) {
      noteDrop(kind, parsed->dropped[kind], now);
    }
  }
  feedbackDue_ = true;
  return play(std::move(taken.ready));
}

void ParticipantStream::restartReceiving() {
  reorder_ = ReorderWindow{};
  receiver_ = StreamReceiver{};
  runningStatus_ = 0;
}

// Packets in sequence order: repaired from the journal where one is missing.
std::vector<Bytes> ParticipantStream::play(std::vector<ReorderWindow::Packet> packets) {
  std::vector<Bytes> commands;
  for (const ReorderWindow::Packet& packet : packets) {
    StreamReceiver::Result result = receiver_.receive(packet.sequence, packet.commands, packet.journal);
    if (log_->debugging()) {
      for (const Bytes& command : result.repaired) {
        log_->debug("repaired from " + quoted(name_) + ": " + hex(command));
      }
      for (const Bytes& command : result.delivered) {
        log_->debug("midi from " + quoted(name_) + ": " + hex(command));
      }
    }
    commands.insert(commands.end(), result.repaired.begin(), result.repaired.end());
    commands.insert(commands.end(), result.delivered.begin(), result.delivered.end());
  }
  return commands;
}

void ParticipantStream::noteDrop(std::size_t kind, std::size_t count, Clock::time_point now) {
  DropBurst& burst = drops_[kind];
  if (!burst.open) {
    log_->info("dropped from " + quoted(name_) + ": " + dropText(kind));
    burst.open = true;
    --count;
  }
  burst.unlogged += count;
  burst.last = now;
}

void ParticipantStream::closeDropBursts(Clock::time_point now) {
  for (std::size_t kind = 0; kind < drops_.size(); ++kind) {
    DropBurst& burst = drops_[kind];
    if (!burst.open || now - burst.last < dropBurstGap) {
      continue;
    }
    if (burst.unlogged > 0) {
      log_->info("dropped from " + quoted(name_) + ": " + std::to_string(burst.unlogged) + " more (" + dropText(kind) +
                 ")");
    }
    burst = DropBurst{};
  }
}

std::vector<Bytes> ParticipantStream::send(const std::vector<Bytes>& commands, Clock::time_point now) {
  std::vector<Bytes> datagrams;
  for (const std::vector<Bytes>& part : splitForPackets(commands)) {
    datagrams.push_back(packet(part, now));
    if (log_->debugging()) {
      for (const Bytes& command : part) {
        log_->debug("midi to " + quoted(name_) + ": " + hex(command));
      }
    }
  }
  if (setup_.journal) {
    guardsLeft_ = guardPackets;
    guardGap_ = firstGuard;
    nextGuard_ = now + firstGuard;
  }
  return datagrams;
}

Bytes ParticipantStream::packet(const std::vector<Bytes>& commands, Clock::time_point now) {
  const Sequence sequence = nextSequence_++;
  const RtpHeader header{static_cast<std::uint16_t>(sequence),
                         static_cast<std::uint32_t>(protocolTime(setup_.origin, now)), setup_.ssrc};
  if (!setup_.journal) {
    return buildRtpMidi(header, commands, {});
  }
  const Bytes journal = journal_.encode(sequence);
  Bytes datagram = buildRtpMidi(header, commands, journal);
  journal_.record(sequence, commands);
  return datagram;
}

ParticipantStream::Due ParticipantStream::tick(Clock::time_point now) {
  Due due;
  if (guardsLeft_ > 0 && now >= nextGuard_) {
    if (journal_.encode(nextSequence_).empty()) {
      guardsLeft_ = 0; // the receiver has it all
    } else {
      due.data.push_back(packet({}, now));
      --guardsLeft_;
      guardGap_ *= guardBackoff;
      nextGuard_ = now + guardGap_;
    }
  }
  due.commands = play(reorder_.expire(now));
  if (feedbackDue_ && now >= nextFeedback_) {
    if (const std::optional<std::uint16_t> highest = receiver_.highest()) {
      due.feedback = serialize(ReceiverFeedback{setup_.ssrc, *highest});
    }
    feedbackDue_ = false;
    nextFeedback_ = now + feedbackInterval;
  }
  closeDropBursts(now);
  return due;
}

Clock::time_point ParticipantStream::nextWake() const {
  Clock::time_point wake = Clock::time_point::max();
  if (feedbackDue_) {
    wake = std::min(wake, nextFeedback_);
  }
  if (guardsLeft_ > 0) {
    wake = std::min(wake, nextGuard_);
  }
  if (const std::optional<Clock::time_point> expiry = reorder_.nextExpiry()) {
    wake = std::min(wake, *expiry);
  }
  for (const DropBurst& burst : drops_) {
    if (burst.open) {
      wake = std::min(wake, burst.last + dropBurstGap);
    }
  }
  return wake;
}

} // namespace netmidi
