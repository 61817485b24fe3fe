#pragma once

#include <cstdint>
#include <utility>

namespace testservices {

// A UDP socket bound to 127.0.0.1, closed when the object goes.
class LoopbackSocket {
public:
  explicit LoopbackSocket(std::uint16_t port); // 0: a port the system picks; throws when taken
  ~LoopbackSocket();
  LoopbackSocket(LoopbackSocket&& other) noexcept;
  LoopbackSocket& operator=(LoopbackSocket&&) = delete;
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;

  int fd() const { return fd_; }
  std::uint16_t port() const { return port_; }

private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// Two sockets on neighbouring loopback ports N and N+1, as a session's control and data ports.
// N is even, as with the usual 5004: rtpmidi picks the socket it answers from by the parity of
// the port it answers to.
std::pair<LoopbackSocket, LoopbackSocket> bindLoopbackPair();

// A control port N whose pair N, N+1 was free a moment ago, for a peer that binds it itself.
std::uint16_t freeLoopbackPair();

} // namespace testservices
