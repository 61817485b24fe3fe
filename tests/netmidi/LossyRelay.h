#pragma once

#include "UdpPorts.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include <netinet/in.h>

namespace skrivotest {

// A UDP relay on loopback between one session that invites (it invites the relay's control
// port) and the session at `targetPort`. Session commands pass untouched both ways; RTP-MIDI
// packets on the data port are dropped at `dropRate` and reordered (one held back until the
// next goes by) at `reorderRate`, from a seeded generator so a failure can be replayed.
class LossyRelay {
public:
  LossyRelay(std::uint16_t targetPort, double dropRate, double reorderRate, unsigned seed);
  ~LossyRelay(); // stops and joins its thread
  LossyRelay(const LossyRelay&) = delete;
  LossyRelay& operator=(const LossyRelay&) = delete;

  // The control port to invite; its data port is one above.
  std::uint16_t port() const { return front_.first.port(); }
  std::size_t dropped() const { return dropped_.load(); }
  std::size_t reordered() const { return reordered_.load(); }
  std::size_t forwardedMidi() const { return forwardedMidi_.load(); }

private:
  // One leg: the relay's socket that receives and the socket and address it passes on through.
  struct Held {
    std::vector<std::uint8_t> bytes;
    int fd;
    sockaddr_in to;
  };

  void run(std::stop_token stop);
  void relay(int fromFd, bool data, bool towardsTarget);
  void pass(std::vector<std::uint8_t> bytes, int fd, const sockaddr_in& to, bool data);
  void releaseHeld();

  std::pair<testservices::LoopbackSocket, testservices::LoopbackSocket> front_; // the inviter's side
  std::pair<testservices::LoopbackSocket, testservices::LoopbackSocket> back_;  // the target's side
  sockaddr_in target_[2]{};
  std::optional<sockaddr_in> inviter_[2]; // where the inviter's control and data packets came from
  double dropRate_;
  double reorderRate_;
  std::mt19937 random_;
  std::optional<Held> held_;
  std::atomic<std::size_t> dropped_{0};
  std::atomic<std::size_t> reordered_{0};
  std::atomic<std::size_t> forwardedMidi_{0};
  std::jthread thread_;
};

} // namespace skrivotest
