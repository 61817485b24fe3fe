#pragma once

// One participant's MIDI streams, both ways: sequence numbers, the running status, the
// reorder window and the recovery journal of what it sends us; the sequence numbers, the
// journal and the journal-only guard packets of what we send it; receiver feedback; and the
// lines for MIDI that could not be played. It touches no socket: it gives back what to play
// and what to send.

#include "netmidi/Bytes.h"
#include "netmidi/Journal.h"
#include "netmidi/Log.h"
#include "netmidi/ReorderWindow.h"
#include "netmidi/RtpMidi.h"
#include "netmidi/SessionTime.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace netmidi {

class ParticipantStream {
public:
  struct Setup {
    std::uint32_t ssrc = 0;      // ours
    bool journal = true;         // we send the recovery journal
    Clock::time_point origin;    // of the session's protocol time
  };
  ParticipantStream(Setup setup, std::string peerName, std::uint32_t peerSsrc, std::uint16_t firstSequence, Log& log);

  // A datagram from the participant's data port: the commands to play now, any repaired
  // from the journal first. Nothing of a packet that does not parse changes the stream.
  std::vector<Bytes> receive(ByteView datagram, Clock::time_point now);
  // The peer numbers its packets afresh (it restarted under the same SSRC).
  void restartReceiving();
  // Receiver feedback: the peer has everything up to `sequence`.
  void acknowledge(std::uint16_t sequence) { journal_.acknowledge(sequence); }

  // MIDI to the participant, complete messages: the datagrams for its data port.
  std::vector<Bytes> send(const std::vector<Bytes>& commands, Clock::time_point now);

  struct Due {
    std::vector<Bytes> commands;   // to play: what waited for a gap that has now been given up
    std::vector<Bytes> data;       // journal-only packets, for its data port
    std::optional<Bytes> feedback; // receiver feedback, for its control port
  };
  Due tick(Clock::time_point now);
  Clock::time_point nextWake() const;

private:
  // MIDI that never reached the owner, by kind, one line per burst.
  struct DropBurst {
    bool open = false;
    std::size_t unlogged = 0;
    Clock::time_point last;
  };
  static constexpr std::size_t malformedPackets = droppedKinds; // the kind after the parser's own

  std::vector<Bytes> play(std::vector<ReorderWindow::Packet> packets);
  Bytes packet(const std::vector<Bytes>& commands, Clock::time_point now);
  void noteDrop(std::size_t kind, std::size_t count, Clock::time_point now);
  void closeDropBursts(Clock::time_point now);

  Setup setup_;
  std::string name_; // the peer's, for log lines
  std::uint32_t peerSsrc_;
  Log* log_;
  // What it sends us.
  ReorderWindow reorder_;
  StreamReceiver receiver_;
  std::uint8_t runningStatus_ = 0;
  bool feedbackDue_ = false;
  Clock::time_point nextFeedback_;
  std::array<DropBurst, droppedKinds + 1> drops_{};
  // What we send it.
  Sequence nextSequence_;
  JournalWriter journal_;
  int guardsLeft_ = 0; // journal-only packets still to send after the last MIDI
  Clock::time_point nextGuard_;
  Clock::duration guardGap_{};
};

} // namespace netmidi
