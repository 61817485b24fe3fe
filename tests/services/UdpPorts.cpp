#include "UdpPorts.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace testservices {
namespace {

constexpr int pairAttempts = 200;

} // namespace

LoopbackSocket::LoopbackSocket(std::uint16_t port) {
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ == -1) {
    throw std::runtime_error("cannot open a UDP socket");
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd_);
    throw std::runtime_error("cannot bind UDP port " + std::to_string(port));
  }
  port_ = ntohs(address.sin_port);
}

LoopbackSocket::~LoopbackSocket() {
  if (fd_ != -1) {
    close(fd_);
  }
}

LoopbackSocket::LoopbackSocket(LoopbackSocket&& other) noexcept : fd_(other.fd_), port_(other.port_) {
  other.fd_ = -1;
}

std::pair<LoopbackSocket, LoopbackSocket> bindLoopbackPair() {
  for (int attempt = 0; attempt < pairAttempts; ++attempt) {
    LoopbackSocket control(0);
    if (control.port() % 2 != 0) {
      continue;
    }
    try {
      LoopbackSocket data(static_cast<std::uint16_t>(control.port() + 1));
      return {std::move(control), std::move(data)};
    } catch (const std::runtime_error&) {
      // The neighbour is taken: another ephemeral port.
    }
  }
  throw std::runtime_error("no free pair of UDP ports");
}

std::uint16_t freeLoopbackPair() {
  return bindLoopbackPair().first.port();
}

} // namespace testservices
