#include "netmidi/ControlPacket.h"

#include "netmidi/Names.h"

#include <algorithm>

namespace netmidi {
namespace {

constexpr std::uint16_t signature = 0xFFFF;

std::optional<SessionPacket> parseSession(Command command, Reader& in) {
  SessionPacket packet;
  packet.command = command;
  packet.version = in.u32();
  packet.token = in.u32();
  packet.ssrc = in.u32();
  if (in.failed()) {
    return std::nullopt;
  }
  // The name runs to its NUL; some peers leave the NUL out at the end.
  const ByteView rest = in.rest();
  const auto end = std::find(rest.begin(), rest.end(), std::uint8_t{0});
  const std::string_view name(reinterpret_cast<const char*>(rest.data()), static_cast<std::size_t>(end - rest.begin()));
  packet.name = cutAtCharacter(name, maxNameBytes); // a longer name is cut, never inside a character
  return packet;
}

std::optional<ClockSync> parseClock(Reader& in) {
  ClockSync packet;
  packet.ssrc = in.u32();
  packet.count = in.u8();
  in.takeSpan(3);
  for (auto& timestamp : packet.timestamps) {
    timestamp = in.u64();
  }
  if (in.failed() || packet.count > 2) {
    return std::nullopt;
  }
  return packet;
}

std::optional<ReceiverFeedback> parseFeedback(Reader& in) {
  ReceiverFeedback packet;
  packet.ssrc = in.u32();
  packet.sequence = in.u16();
  if (in.failed()) {
    return std::nullopt;
  }
  return packet;
}

void serializeTo(Bytes& out, const SessionPacket& packet) {
  put(out, static_cast<std::uint16_t>(packet.command), 2);
  put(out, packet.version, 4);
  put(out, packet.token, 4);
  put(out, packet.ssrc, 4);
  if (!packet.name.empty()) {
    out.insert(out.end(), packet.name.begin(), packet.name.begin() + static_cast<std::ptrdiff_t>(std::min(packet.name.size(), maxNameBytes)));
    out.push_back(0);
  }
}

void serializeTo(Bytes& out, const ClockSync& packet) {
  put(out, static_cast<std::uint16_t>(Command::clockSync), 2);
  put(out, packet.ssrc, 4);
  put(out, packet.count, 1);
  put(out, 0, 3);
  for (const auto timestamp : packet.timestamps) {
    put(out, timestamp, 8);
  }
}

void serializeTo(Bytes& out, const ReceiverFeedback& packet) {
  put(out, static_cast<std::uint16_t>(Command::receiverFeedback), 2);
  put(out, packet.ssrc, 4);
  put(out, packet.sequence, 2);
  put(out, 0, 2);
}

} // namespace

bool looksLikeControl(ByteView datagram) {
  return datagram.size() >= 4 && datagram[0] == 0xFF && datagram[1] == 0xFF;
}

std::optional<ControlPacket> parseControl(ByteView datagram) {
  Reader in(datagram);
  if (in.u16() != signature) {
    return std::nullopt;
  }
  const auto command = static_cast<Command>(in.u16());
  if (in.failed()) {
    return std::nullopt;
  }
  switch (command) {
  case Command::invitation:
  case Command::invitationAccepted:
  case Command::invitationRejected:
  case Command::endSession:
    return parseSession(command, in);
  case Command::clockSync:
    return parseClock(in);
  case Command::receiverFeedback:
    return parseFeedback(in);
  }
  return std::nullopt;
}

Bytes serialize(const ControlPacket& packet) {
  Bytes out;
  put(out, signature, 2);
  std::visit([&out](const auto& p) { serializeTo(out, p); }, packet);
  return out;
}

} // namespace netmidi
