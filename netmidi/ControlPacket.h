#pragma once

// The session protocol's control packets (the network MIDI driver's
// published format): a 0xFFFF signature, a two-letter command, then fields
// in network byte order. IN, OK, NO and BY go to either port, CK to the
// data port, RS to the control port.

#include "netmidi/Bytes.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace netmidi {

// The protocol version every known peer sends and expects.
constexpr std::uint32_t protocolVersion = 2;
// Longest session name we accept or send; the packet is one datagram and a
// name is shown to users, so more is noise.
constexpr std::size_t maxNameBytes = 255;

enum class Command : std::uint16_t {
  invitation = 0x494E,        // "IN"
  invitationAccepted = 0x4F4B, // "OK"
  invitationRejected = 0x4E4F, // "NO"
  endSession = 0x4259,        // "BY"
  clockSync = 0x434B,         // "CK"
  receiverFeedback = 0x5253,  // "RS"
};

// IN, OK, NO and BY.
struct SessionPacket {
  Command command = Command::invitation;
  std::uint32_t version = protocolVersion;
  std::uint32_t token = 0;
  std::uint32_t ssrc = 0;
  std::string name; // empty when the packet carries none
};

// Three-way clock exchange; times in units of 100 microseconds.
struct ClockSync {
  std::uint32_t ssrc = 0;
  std::uint8_t count = 0; // 0: from the initiator, 1: the answer, 2: the initiator's reply
  std::array<std::uint64_t, 3> timestamps{};
};

// The receiver has everything up to `sequence`; the sender may trim its journal.
struct ReceiverFeedback {
  std::uint32_t ssrc = 0;
  std::uint16_t sequence = 0;
};

using ControlPacket = std::variant<SessionPacket, ClockSync, ReceiverFeedback>;

// Whether a datagram starts like a control packet rather than RTP.
bool looksLikeControl(ByteView datagram);
// Nothing for anything malformed, truncated or unknown.
std::optional<ControlPacket> parseControl(ByteView datagram);
Bytes serialize(const ControlPacket& packet);

} // namespace netmidi
