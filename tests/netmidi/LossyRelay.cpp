#include "LossyRelay.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

namespace skrivotest {
namespace {

constexpr int pollMs = 10;
constexpr std::size_t maxDatagram = 2048;

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Session commands start with 0xFFFF; everything else on the data port is RTP-MIDI.
bool isSessionCommand(const std::vector<std::uint8_t>& bytes) {
  return bytes.size() >= 2 && bytes[0] == 0xff && bytes[1] == 0xff;
}

} // namespace

LossyRelay::LossyRelay(std::uint16_t targetPort, double dropRate, double reorderRate, unsigned seed)
    : front_(testservices::bindLoopbackPair()), back_(testservices::bindLoopbackPair()),
      dropRate_(dropRate), reorderRate_(reorderRate), random_(seed) {
  target_[0] = loopback(targetPort);
  target_[1] = loopback(static_cast<std::uint16_t>(targetPort + 1));
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

LossyRelay::~LossyRelay() {
  thread_.request_stop();
  thread_.join();
}

void LossyRelay::run(std::stop_token stop) {
  pollfd fds[4] = {{front_.first.fd(), POLLIN, 0},
                   {front_.second.fd(), POLLIN, 0},
                   {back_.first.fd(), POLLIN, 0},
                   {back_.second.fd(), POLLIN, 0}};
  while (!stop.stop_requested()) {
    if (poll(fds, 4, pollMs) <= 0) {
      releaseHeld(); // a quiet moment: nothing left to overtake the held packet
      continue;
    }
    for (int index = 0; index < 4; ++index) {
      if ((fds[index].revents & POLLIN) != 0) {
        relay(fds[index].fd, index % 2 == 1, index < 2);
      }
    }
  }
}

void LossyRelay::relay(int fromFd, bool data, bool towardsTarget) {
  std::vector<std::uint8_t> bytes(maxDatagram);
  sockaddr_in from{};
  socklen_t length = sizeof from;
  const auto count = recvfrom(fromFd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
  if (count <= 0) {
    return;
  }
  bytes.resize(static_cast<std::size_t>(count));
  const int leg = data ? 1 : 0;
  if (towardsTarget) {
    inviter_[leg] = from;
    pass(std::move(bytes), data ? back_.second.fd() : back_.first.fd(), target_[leg], data);
  } else if (inviter_[leg]) {
    pass(std::move(bytes), data ? front_.second.fd() : front_.first.fd(), *inviter_[leg], data);
  }
}

void LossyRelay::pass(std::vector<std::uint8_t> bytes, int fd, const sockaddr_in& to, bool data) {
  const bool midi = data && !isSessionCommand(bytes);
  if (midi) {
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    if (chance(random_) < dropRate_) {
      ++dropped_;
      return;
    }
    if (!held_ && chance(random_) < reorderRate_) {
      held_ = Held{std::move(bytes), fd, to};
      ++reordered_;
      return;
    }
    ++forwardedMidi_;
  }
  sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  if (midi) {
    releaseHeld();
  }
}

void LossyRelay::releaseHeld() {
  if (held_) {
    sendto(held_->fd, held_->bytes.data(), held_->bytes.size(), 0, reinterpret_cast<const sockaddr*>(&held_->to),
           sizeof held_->to);
    ++forwardedMidi_;
    held_.reset();
  }
}

} // namespace skrivotest
