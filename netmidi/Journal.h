#pragma once

// The recovery journal (RFC 6295 section 4 and appendix A): the sender codes
// what a receiver needs to get back to the right state after losing packets;
// the receiver repairs from it when sequence numbers jump. Only the channel
// journal's chapters C (controllers) and N (notes) are written; other
// chapters and the system journal are skipped on reading.

#include "netmidi/Bytes.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <vector>

namespace netmidi {

// Packet sequence numbers widened to 32 bits so that comparisons do not wrap.
using Sequence = std::uint32_t;

// Sender side: the checkpoint history, one entry per controller and note.
class JournalWriter {
public:
  // The commands that went out in packet `sequence` (the first packet sets the
  // checkpoint).
  void record(Sequence sequence, const std::vector<Bytes>& commands);
  // Receiver feedback: everything up to `sequence` arrived.
  void acknowledge(std::uint16_t sequence);
  // The journal for packet `next`; empty when there is nothing to recover.
  Bytes encode(Sequence next) const;

private:
  struct Entry {
    std::uint8_t value = 0; // controller value or note velocity
    Sequence sequence = 0;
    bool present = false;
    bool on = false; // notes: the latest command was a NoteOn
  };
  struct Channel {
    std::array<Entry, 128> controllers;
    std::array<Entry, 128> notes;
  };
  void trimBefore(Sequence first);

  std::array<Channel, 16> channels_{};
  Sequence checkpoint_ = 0; // the first packet the history covers
  Sequence last_ = 0;
  bool started_ = false;
};

// What a journal says, as read from a packet.
struct JournalContent {
  struct ControllerLog {
    bool single = true; // S bit: not changed by the previous packet
    std::uint8_t number = 0;
    std::uint8_t value = 0;
  };
  struct NoteLog {
    bool single = true;
    std::uint8_t note = 0;
    std::uint8_t velocity = 0;
  };
  struct Channel {
    std::uint8_t channel = 0;
    bool single = true;
    std::vector<ControllerLog> controllers;
    std::vector<NoteLog> notes;
    bool offsSingle = true;
    std::bitset<128> offs;
  };
  bool single = true;
  std::uint16_t checkpoint = 0;
  std::vector<Channel> channels;
};

// Nothing when the journal is cut short or inconsistent.
std::optional<JournalContent> parseJournal(ByteView journal);

// Receiver side: the stream's state (controller values, notes sounding) and
// sequence numbers; turns each packet into the commands to deliver.
class StreamReceiver {
public:
  struct Result {
    std::vector<Bytes> repaired;  // from the journal, before the packet's own commands
    std::vector<Bytes> delivered; // the packet's commands
    bool late = false;           // duplicate or older than one already seen: dropped
  };
  Result receive(std::uint16_t sequence, const std::vector<Bytes>& commands, ByteView journal);
  // The highest sequence number received, for receiver feedback.
  std::optional<std::uint16_t> highest() const;

private:
  struct Note {
    bool on = false;
    Sequence lastOn = 0;
    std::uint8_t velocity = 0;
  };
  struct Channel {
    std::array<int, 128> controllers;
    std::array<Note, 128> notes{};
    Channel() { controllers.fill(-1); }
  };
  void apply(const Bytes& command, Sequence sequence);
  void repair(const JournalContent& journal, Sequence current, bool singleLoss, std::vector<Bytes>& out);

  std::array<Channel, 16> channels_{};
  Sequence highest_ = 0;
  bool started_ = false;
};

} // namespace netmidi
