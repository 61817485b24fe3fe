#include "netmidi/RtpMidi.h"

namespace netmidi {
namespace {

constexpr std::uint8_t rtpVersion2 = 0x80;
constexpr std::uint8_t flagLongLength = 0x80; // B: a 12-bit length
constexpr std::uint8_t flagJournal = 0x40;    // J
constexpr std::uint8_t flagFirstDelta = 0x20; // Z
constexpr std::uint8_t flagPhantom = 0x10;    // P
// A delta time is one to four bytes of seven bits.
constexpr int maxDeltaBytes = 4;
constexpr std::uint8_t sysExStart = 0xF0;
constexpr std::uint8_t sysExEnd = 0xF7;
// Ends a SysEx segment that the sender gave up on.
constexpr std::uint8_t sysExCancel = 0xF4;

bool isStatus(std::uint8_t byte) { return (byte & 0x80) != 0; }
bool isRealTime(std::uint8_t byte) { return byte >= 0xF8; }
bool isUndefined(std::uint8_t byte) { return byte == 0xF4 || byte == 0xF5 || byte == 0xF9 || byte == 0xFD; }

void count(RtpMidiPacket& packet, Dropped kind) { ++packet.dropped[static_cast<std::size_t>(kind)]; }

bool skipDelta(Reader& in) {
  for (int i = 0; i < maxDeltaBytes; ++i) {
    if ((in.u8() & 0x80) == 0) {
      return !in.failed();
    }
  }
  return false;
}

// A real-time byte is a message of its own wherever it stands.
void realTime(std::uint8_t byte, RtpMidiPacket& packet) {
  if (isUndefined(byte)) {
    count(packet, Dropped::undefinedStatus);
  } else {
    packet.commands.push_back({byte});
  }
}

// The bytes after F0 (or after the F7 that opens a later segment) up to the
// byte that ends them; false when the list ends first.
bool readSysEx(Reader& in, std::uint8_t opening, RtpMidiPacket& packet) {
  Bytes command{opening};
  bool interrupted = false;
  std::uint8_t byte = 0;
  while (true) {
    byte = in.u8();
    if (in.failed()) {
      return false;
    }
    if (isRealTime(byte)) {
      realTime(byte, packet);
    } else if (byte == sysExEnd || byte == sysExStart || byte == sysExCancel) {
      break;
    } else if (isStatus(byte)) {
      interrupted = true;
    } else if (command.size() <= maxSysExBytes) {
      command.push_back(byte);
    }
  }
  command.push_back(byte);
  if (opening != sysExStart || byte != sysExEnd) {
    count(packet, Dropped::segmentedSysEx);
  } else if (interrupted) {
    count(packet, Dropped::interruptedSysEx);
  } else if (command.size() > maxSysExBytes) {
    count(packet, Dropped::oversizedSysEx);
  } else {
    packet.commands.push_back(std::move(command));
  }
  return true;
}

// One command of the list; false when the list is malformed.
bool readCommand(Reader& in, RtpMidiPacket& packet) {
  const std::optional<std::uint8_t> first = in.peek();
  if (!first) {
    return false;
  }
  std::uint8_t status = *first;
  if (isStatus(status)) {
    in.u8();
  } else if (packet.runningStatus != 0) {
    status = packet.runningStatus;
  } else {
    return false; // data bytes with no status to run on
  }
  if (isRealTime(status)) {
    realTime(status, packet); // running status runs on across it
    return true;
  }
  if (status >= 0xF0) {
    packet.runningStatus = 0; // system common ends running status
  }
  if (status == sysExStart || status == sysExEnd) {
    return readSysEx(in, status, packet);
  }
  if (isUndefined(status)) {
    // No data bytes: any that follow could not be told from the next delta time.
    count(packet, Dropped::undefinedStatus);
    return true;
  }
  Bytes command{status};
  const std::size_t length = *dataLength(status);
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint8_t byte = in.u8();
    if (in.failed() || isStatus(byte)) {
      return false;
    }
    command.push_back(byte);
  }
  if (status < 0xF0) {
    packet.runningStatus = status;
  }
  packet.commands.push_back(std::move(command));
  return true;
}

bool readHeader(Reader& in, RtpHeader& header) {
  const std::uint8_t first = in.u8();
  const std::uint8_t payloadType = in.u8() & 0x7F;
  header.sequence = in.u16();
  header.timestamp = in.u32();
  header.ssrc = in.u32();
  // Version 2, no padding, extension or contributing sources: the profile sends none.
  return !in.failed() && first == rtpVersion2 && payloadType == rtpMidiPayloadType;
}

} // namespace

const char* describe(Dropped kind) {
  switch (kind) {
  case Dropped::undefinedStatus:
    return "undefined status byte";
  case Dropped::interruptedSysEx:
    return "SysEx cut by a status byte";
  case Dropped::segmentedSysEx:
    return "SysEx segment";
  case Dropped::oversizedSysEx:
    return "SysEx over 512 bytes";
  }
  return "?";
}

std::optional<std::size_t> dataLength(std::uint8_t status) {
  if (!isStatus(status) || status == 0xF0) {
    return std::nullopt;
  }
  switch (status & 0xF0) {
  case 0xC0:
  case 0xD0:
    return 1;
  case 0xF0:
    return status == 0xF2 ? 2 : (status == 0xF1 || status == 0xF3) ? 1 : 0;
  default:
    return 2;
  }
}

std::optional<RtpHeader> parseRtpHeader(ByteView datagram) {
  Reader in(datagram);
  RtpHeader header;
  return readHeader(in, header) ? std::optional(header) : std::nullopt;
}

std::optional<RtpMidiPacket> parseRtpMidi(ByteView datagram, std::uint8_t runningStatus) {
  Reader in(datagram);
  RtpMidiPacket packet;
  if (!readHeader(in, packet.header)) {
    return std::nullopt;
  }
  const std::uint8_t flags = in.u8();
  std::size_t length = flags & 0x0F;
  if ((flags & flagLongLength) != 0) {
    length = length << 8 | in.u8();
  }
  Reader list(in.takeSpan(length));
  if (in.failed()) {
    return std::nullopt;
  }
  packet.runningStatus = (flags & flagPhantom) != 0 ? runningStatus : 0;
  bool firstCommand = true;
  // Delta times are read over: the commands go on to JACK as they arrive, with no schedule
  // of their own within the packet.
  while (!list.atEnd()) {
    if ((!firstCommand || (flags & flagFirstDelta) != 0) && !skipDelta(list)) {
      return std::nullopt;
    }
    firstCommand = false;
    if (!readCommand(list, packet)) {
      return std::nullopt;
    }
  }
  if ((flags & flagJournal) != 0) {
    packet.journal = in.rest();
    if (packet.journal.empty()) {
      return std::nullopt;
    }
  }
  return packet;
}

Bytes buildRtpMidi(const RtpHeader& header, const std::vector<Bytes>& commands, ByteView journal) {
  Bytes list;
  for (const Bytes& command : commands) {
    if (!list.empty()) {
      list.push_back(0); // delta time 0: the commands were collected together and leave as one
    }
    list.insert(list.end(), command.begin(), command.end());
  }
  Bytes out;
  put(out, rtpVersion2, 1);
  put(out, rtpMidiPayloadType, 1);
  put(out, header.sequence, 2);
  put(out, header.timestamp, 4);
  put(out, header.ssrc, 4);
  const std::uint8_t journalFlag = journal.empty() ? 0 : flagJournal;
  if (list.size() > 0x0F) {
    put(out, flagLongLength | journalFlag | (list.size() >> 8 & 0x0F), 1);
    put(out, list.size() & 0xFF, 1);
  } else {
    put(out, journalFlag | list.size(), 1);
  }
  out.insert(out.end(), list.begin(), list.end());
  out.insert(out.end(), journal.begin(), journal.end());
  return out;
}

std::vector<std::vector<Bytes>> splitForPackets(const std::vector<Bytes>& commands) {
  std::vector<std::vector<Bytes>> packets;
  std::size_t size = 0;
  for (const Bytes& command : commands) {
    // One delta byte between commands. An empty command carries nothing; one longer than a
    // packet's list is dropped, since the list cannot be split inside a command.
    if (command.empty() || command.size() + 1 > maxCommandBytes) {
      continue;
    }
    if (packets.empty() || size + command.size() + 1 > maxCommandBytes) {
      packets.emplace_back();
      size = 0;
    }
    packets.back().push_back(command);
    size += command.size() + 1;
  }
  return packets;
}

} // namespace netmidi
