#pragma once

// The stand-in tablet over the network: it joins a network MIDI session the
// way the tablet does (it invites the session service, which makes it a JACK
// client there), receives the timecode digits and sends the commands.

#include "host/monitor/TimecodeDecoder.h"
#include "netmidi/Address.h"
#include "netmidi/Log.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace host::monitor {

using skrivo::monitor::TimecodeDecoder;

class NetworkTablet {
public:
  // Starts the network thread, which invites `service` until it answers.
  NetworkTablet(const std::string& name, const netmidi::Address& service, netmidi::Log& log);
  // Says goodbye to the session and joins the network thread.
  ~NetworkTablet();
  NetworkTablet(const NetworkTablet&) = delete;
  NetworkTablet& operator=(const NetworkTablet&) = delete;

  // Any thread.
  bool joined() const;
  // Any thread: the messages received since the last call.
  std::vector<std::vector<std::uint8_t>> takeReceived();
  // Any thread: Note On `note` velocity 127 to the session.
  void sendNote(std::uint8_t note);

  struct State;

private:
  std::unique_ptr<State> state_;
};

struct NetworkOptions {
  std::string service; // HOST[:PORT]
  std::string name;    // announced in the invitation: the JACK client's name at the service
  std::optional<std::uint8_t> sendNote;
};

// What the monitor's terminal side gives the network run: commands typed
// (waiting up to the given time) and the display of a decoded timecode.
struct MonitorIo {
  std::function<std::vector<std::uint8_t>(std::chrono::milliseconds)> commands;
  std::function<void(const TimecodeDecoder&, const std::string&)> show;
};

// skrivo-monitor --network: listens (and takes commands) until `stop`, or
// sends one command and ends. Gives the exit status.
int runOverNetwork(const NetworkOptions& options, const std::atomic<bool>& stop, const MonitorIo& io);

} // namespace host::monitor
