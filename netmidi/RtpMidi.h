#pragma once

// RTP-MIDI packets (RFC 6295): the RTP header, the MIDI command section with
// its delta times and running status, and the recovery journal's bytes,
// which Journal.h reads and writes.

#include "netmidi/Bytes.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace netmidi {

// The payload type the network MIDI driver uses (dynamic range).
constexpr std::uint8_t rtpMidiPayloadType = 0x61;
// A command section longer than this is split over several packets; with the
// journal it keeps a datagram well under the smallest usual MTU.
constexpr std::size_t maxCommandBytes = 1000;

struct RtpHeader {
  std::uint16_t sequence = 0;
  std::uint32_t timestamp = 0; // 100 microsecond units, like the clock exchange
  std::uint32_t ssrc = 0;
};

// What a well-formed packet may still hold that never reaches a MIDI port.
enum class Dropped : std::size_t {
  undefinedStatus,  // F4, F5, F9, FD: no MIDI meaning
  interruptedSysEx, // a status byte other than real time inside a SysEx
  segmentedSysEx,   // a SysEx spread over packets (or cancelled): nothing here needs one
  oversizedSysEx,   // longer than maxSysExBytes
};
constexpr std::size_t droppedKinds = 4;
using DropCounts = std::array<std::size_t, droppedKinds>;
// "undefined status byte", for log lines.
const char* describe(Dropped kind);

// A SysEx longer than this is dropped: nothing here needs one.
constexpr std::size_t maxSysExBytes = 512;

struct RtpMidiPacket {
  RtpHeader header;
  // Complete, well-formed MIDI messages, each with its status byte restored;
  // real-time bytes found inside a SysEx come on their own, before it.
  std::vector<Bytes> commands;
  ByteView journal; // into the datagram; empty without one
  // The channel status the next packet may run on (the phantom bit).
  std::uint8_t runningStatus = 0;
  DropCounts dropped{};
};

// The RTP header alone, so that a packet from the wrong source is turned away
// before its commands are read. Nothing unless it is RTP-MIDI.
std::optional<RtpHeader> parseRtpHeader(ByteView datagram);

// Reads a datagram, `runningStatus` being the status the previous packet left.
// Nothing for a packet that is not RTP-MIDI or whose command section is cut
// short or malformed; the caller keeps its running status then.
std::optional<RtpMidiPacket> parseRtpMidi(ByteView datagram, std::uint8_t runningStatus);

// Builds a packet of complete MIDI messages (each sent with its status byte,
// a zero delta time between them) followed by `journal` when it is not empty.
// The messages must fit maxCommandBytes.
Bytes buildRtpMidi(const RtpHeader& header, const std::vector<Bytes>& commands, ByteView journal);

// Splits a byte stream of complete messages (as JACK delivers them, one
// message per event) into packets of at most maxCommandBytes.
std::vector<std::vector<Bytes>> splitForPackets(const std::vector<Bytes>& commands);

// The number of data bytes after a status byte; nothing for SysEx (F0),
// whose end is its F7, and for bytes that are not status bytes.
std::optional<std::size_t> dataLength(std::uint8_t status);

} // namespace netmidi
