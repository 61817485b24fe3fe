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
// A SysEx longer than this in one packet is dropped: nothing here needs one.
constexpr std::size_t maxSysExBytes = 512;

bool isStatus(std::uint8_t byte) { return (byte & 0x80) != 0; }
bool isRealTime(std::uint8_t byte) { return byte >= 0xF8; }

bool skipDelta(Reader& in) {
  for (int i = 0; i < maxDeltaBytes; ++i) {
    if ((in.u8() & 0x80) == 0) {
      return !in.failed();
    }
  }
  return false;
}

// One command of the list; false when the list is malformed.
bool readCommand(Reader& in, std::uint8_t& runningStatus, std::vector<Bytes>& commands) {
  const std::optional<std::uint8_t> first = in.peek();
  if (!first) {
    return false;
  }
  std::uint8_t status = *first;
  if (isStatus(status)) {
    in.u8();
  } else if (runningStatus != 0) {
    status = runningStatus;
  } else {
    return false; // data bytes with no status to run on
  }
  Bytes command{status};
  if (status == 0xF0) {
    // A whole SysEx ends with F7; segmented ones (ending F0 or F4) are dropped.
    while (true) {
      const std::uint8_t byte = in.u8();
      if (in.failed() || command.size() > maxSysExBytes) {
        return false;
      }
      command.push_back(byte);
      if (byte == 0xF7) {
        commands.push_back(std::move(command));
        break;
      }
      if (byte == 0xF0 || byte == 0xF4) {
        break;
      }
    }
    runningStatus = 0;
    return true;
  }
  if (status == 0xF7) {
    // The tail of a segmented SysEx: skip to its end.
    while (!in.failed() && !isStatus(in.u8())) {
    }
    return !in.failed();
  }
  const std::size_t length = *dataLength(status);
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint8_t byte = in.u8();
    if (in.failed() || isStatus(byte)) {
      return false;
    }
    command.push_back(byte);
  }
  if (status < 0xF0) {
    runningStatus = status;
  } else if (!isRealTime(status)) {
    runningStatus = 0; // system common ends running status
  }
  commands.push_back(std::move(command));
  return true;
}

} // namespace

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

std::optional<RtpMidiPacket> parseRtpMidi(ByteView datagram, std::uint8_t& runningStatus) {
  Reader in(datagram);
  const std::uint8_t first = in.u8();
  const std::uint8_t payloadType = in.u8() & 0x7F;
  RtpMidiPacket packet;
  packet.header.sequence = in.u16();
  packet.header.timestamp = in.u32();
  packet.header.ssrc = in.u32();
  // Version 2, no padding, extension or contributing sources: the profile sends none.
  if (in.failed() || first != rtpVersion2 || payloadType != rtpMidiPayloadType) {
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
  if ((flags & flagPhantom) == 0) {
    runningStatus = 0;
  }
  bool firstCommand = true;
  while (!list.atEnd()) {
    if ((!firstCommand || (flags & flagFirstDelta) != 0) && !skipDelta(list)) {
      return std::nullopt;
    }
    firstCommand = false;
    if (!readCommand(list, runningStatus, packet.commands)) {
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
      list.push_back(0); // delta time 0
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
    // One delta byte between commands.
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
