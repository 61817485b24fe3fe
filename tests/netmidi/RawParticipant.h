#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace skrivotest {

// A session participant of the test's own making, byte by byte, on a loopback address of its
// choosing (any of 127.0.0.0/8): it invites, then sends whatever datagrams the case needs,
// well formed or not. It answers nothing by itself.
class RawParticipant {
public:
  RawParticipant(std::uint32_t loopbackIp, std::string name, std::uint32_t ssrc);
  ~RawParticipant();
  RawParticipant(const RawParticipant&) = delete;
  RawParticipant& operator=(const RawParticipant&) = delete;

  // The control invitation alone: true when it was answered with OK.
  bool inviteControl(std::uint16_t servicePort);
  // Both invitations: true when both were answered with OK.
  bool join(std::uint16_t servicePort);
  // An RTP-MIDI packet with this SSRC and the next sequence number: `section` is the command
  // section after the header (its flags and length byte first).
  void sendMidi(const std::vector<std::uint8_t>& section);
  // The same with a sequence number of the case's choosing (a packet held back on the way).
  void sendMidiAs(std::uint16_t sequence, const std::vector<std::uint8_t>& section);
  // BY on the control port; answers nothing.
  void leave();

private:
  bool invite(int fd, std::uint16_t port);

  std::string name_;
  std::uint32_t ip_;
  std::uint32_t ssrc_;
  std::uint32_t token_;
  std::uint16_t servicePort_ = 0;
  std::uint16_t sequence_ = 1;
  int control_ = -1;
  int data_ = -1;
};

} // namespace skrivotest
