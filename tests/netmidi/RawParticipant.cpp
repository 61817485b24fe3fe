#include "RawParticipant.h"

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace skrivotest {
namespace {

constexpr auto answerTimeout = std::chrono::seconds(5);

sockaddr_in loopback(std::uint32_t ip, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(ip);
  address.sin_port = htons(port);
  return address;
}

// Ports below the kernel's ephemeral range: a service of another case, started meanwhile on a
// pair the kernel called free, binds every address and would find one taken by a participant
// that many sockets of a flood had been given from the same range.
constexpr std::uint16_t firstPort = 10000;
constexpr std::uint16_t portSpan = 20000;
constexpr int bindAttempts = 200;

std::uint16_t nextPort() {
  static std::atomic<unsigned> next{static_cast<unsigned>(getpid()) * 37u};
  return static_cast<std::uint16_t>(firstPort + next++ % portSpan);
}

int boundSocket(std::uint32_t ip) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const timeval wait{std::chrono::duration_cast<std::chrono::seconds>(answerTimeout).count(), 0};
  if (fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) == 0) {
    for (int attempt = 0; attempt < bindAttempts; ++attempt) {
      const sockaddr_in address = loopback(ip, nextPort());
      if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        return fd;
      }
    }
  }
  if (fd >= 0) {
    close(fd);
  }
  throw std::runtime_error("cannot bind a UDP socket on a loopback address");
}

void put(std::vector<std::uint8_t>& out, std::uint64_t value, int width) {
  for (int i = width; i-- > 0;) {
    out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
}

} // namespace

RawParticipant::RawParticipant(std::uint32_t loopbackIp, std::string name, std::uint32_t ssrc)
    : name_(std::move(name)), ip_(loopbackIp), ssrc_(ssrc), token_(ssrc ^ 0x5a5a5a5au) {
  control_ = boundSocket(ip_);
  data_ = boundSocket(ip_); // the service takes the data port from the data invitation
}

RawParticipant::~RawParticipant() {
  close(control_);
  close(data_);
}

bool RawParticipant::invite(int fd, std::uint16_t port) {
  std::vector<std::uint8_t> packet{0xff, 0xff, 'I', 'N'};
  put(packet, 2, 4);
  put(packet, token_, 4);
  put(packet, ssrc_, 4);
  packet.insert(packet.end(), name_.begin(), name_.end());
  packet.push_back(0);
  const sockaddr_in to = loopback(INADDR_LOOPBACK, port);
  sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  std::uint8_t answer[512];
  for (;;) {
    const ssize_t size = recv(fd, answer, sizeof answer, 0);
    if (size < 0) {
      return false; // no answer in time
    }
    if (size >= 4 && answer[0] == 0xff && answer[1] == 0xff && answer[2] == 'O' && answer[3] == 'K') {
      return true;
    }
    if (size >= 4 && answer[0] == 0xff && answer[1] == 0xff && answer[2] == 'N' && answer[3] == 'O') {
      return false;
    }
  }
}

bool RawParticipant::inviteControl(std::uint16_t servicePort) {
  servicePort_ = servicePort;
  return invite(control_, servicePort);
}

bool RawParticipant::join(std::uint16_t servicePort) {
  return inviteControl(servicePort) && invite(data_, static_cast<std::uint16_t>(servicePort + 1));
}

void RawParticipant::sendMidi(const std::vector<std::uint8_t>& section) { sendMidiAs(sequence_++, section); }

void RawParticipant::sendMidiAs(std::uint16_t sequence, const std::vector<std::uint8_t>& section) {
  std::vector<std::uint8_t> packet{0x80, 0x61};
  put(packet, sequence, 2);
  put(packet, 0, 4);
  put(packet, ssrc_, 4);
  packet.insert(packet.end(), section.begin(), section.end());
  const sockaddr_in to = loopback(INADDR_LOOPBACK, static_cast<std::uint16_t>(servicePort_ + 1));
  sendto(data_, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

void RawParticipant::leave() {
  std::vector<std::uint8_t> packet{0xff, 0xff, 'B', 'Y'};
  put(packet, 2, 4);
  put(packet, token_, 4);
  put(packet, ssrc_, 4);
  const sockaddr_in to = loopback(INADDR_LOOPBACK, servicePort_);
  sendto(control_, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

} // namespace skrivotest
