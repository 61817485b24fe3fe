#pragma once

#include "LoggedProcess.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testservices {

// An independent network MIDI session peer: the npm package rtpmidi (pinned, installed by
// scripts/setup into tests/netmidi/peer) in a Node process of its own, driven by
// tests/netmidi/peer/peer.js: commands go in through a FIFO, events come back as lines.
// It listens on 127.0.0.1 only.
class RtpMidiPeer {
public:
  // Returns once its session listens on `port` (0: a free pair) under the session name `name`,
  // on the loopback address `address` (peers on addresses of their own are separate hosts
  // to the service, each with its own allowance of invitations).
  explicit RtpMidiPeer(std::string name, std::uint16_t port = 0, std::string address = "127.0.0.1");
  ~RtpMidiPeer();
  RtpMidiPeer(const RtpMidiPeer&) = delete;
  RtpMidiPeer& operator=(const RtpMidiPeer&) = delete;

  const std::string& name() const { return name_; }
  std::uint16_t port() const { return port_; }
  pid_t pid() const { return process_->pid(); }

  // Invites the session whose control port on 127.0.0.1 is `port`.
  void invite(std::uint16_t port);
  // Sends one MIDI message to every connected stream; rtpmidi drops it until its clock sync
  // with that stream is done (wait for the "synced" event first).
  void send(const std::vector<std::uint8_t>& message);
  // Ends every stream (BY) and the process.
  void end();
  // Ends the process abruptly, as a crash would: no BY.
  void kill();

  // The first event line from index `from` on that starts with `event`, waiting (bounded).
  std::optional<std::string> waitFor(const std::string& event,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(10),
                                     std::size_t from = 0) const;
  // The time stamped on an event line ("... @NS"), CLOCK_MONOTONIC like steady_clock.
  static std::optional<std::chrono::steady_clock::time_point> stampOf(const std::string& line);
  std::size_t eventCount() const { return process_->lines().size(); }
  struct Message {
    std::vector<std::uint8_t> bytes;
    std::chrono::steady_clock::time_point at; // when the peer had it
  };
  // The MIDI messages received so far, in order.
  std::vector<Message> received() const;
  // Waits (bounded) until at least `count` messages arrived; returns what did.
  std::vector<Message> waitForReceived(
      std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Everything it printed, for a failure message.
  std::string transcript() const { return process_->text(); }

private:
  void command(const std::string& line);

  std::string name_;
  std::uint16_t port_;
  std::string fifoPath_;
  int commands_ = -1;
  std::unique_ptr<LoggedProcess> process_;
};

// The folder of peer.js and its node_modules.
std::string rtpMidiPeerFolder();

} // namespace testservices
