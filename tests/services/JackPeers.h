#pragma once

#include "ChildProcess.h"

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace testservices {

// The bytes of each MIDI event that a peer received, in order.
using MidiEvents = std::vector<std::vector<std::uint8_t>>;

// An independent MIDI destination on the private JACK server: jack_midi_dump under a
// client name of its own, its port "<name>:input".
class MidiDumpPeer {
public:
  explicit MidiDumpPeer(std::string name); // returns once its port exists
  ~MidiDumpPeer();
  MidiDumpPeer(const MidiDumpPeer&) = delete;
  MidiDumpPeer& operator=(const MidiDumpPeer&) = delete;

  const std::string& name() const { return name_; }
  // What it has received so far.
  MidiEvents events() const;
  // Waits (bounded) until it has received at least `count` events, or until the dump has
  // ended; returns them.
  MidiEvents waitForEvents(std::size_t count,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
  // Starts jack_midi_dump afresh; true once its port takes a connection and it still runs.
  bool startDump();

  std::string name_;
  std::string outputPath_;
  std::unique_ptr<ChildProcess> process_;
};

// An independent MIDI source on the private JACK server: Debian's python3-rtmidi with the
// JACK API, client `name`, port "<name>:out", sending `message` every 50 ms until stopped.
class MidiSenderPeer {
public:
  MidiSenderPeer(std::string name, std::vector<std::uint8_t> message); // returns once its port exists
  ~MidiSenderPeer();
  MidiSenderPeer(const MidiSenderPeer&) = delete;
  MidiSenderPeer& operator=(const MidiSenderPeer&) = delete;

  const std::string& name() const { return name_; }

private:
  std::string name_;
  std::unique_ptr<ChildProcess> process_;
};

// Counts the cycles the server reports missed (xruns): MIDI of such a cycle may be lost or
// cut by JACK itself. A client of the test process with no ports, so nothing of the MIDI
// flows through it.
class JackXrunCounter {
public:
  JackXrunCounter(); // on the server named by JACK_DEFAULT_SERVER
  ~JackXrunCounter();
  JackXrunCounter(const JackXrunCounter&) = delete;
  JackXrunCounter& operator=(const JackXrunCounter&) = delete;

  std::uint64_t count() const { return count_.load(std::memory_order_relaxed); }

private:
  static int counted(void* self);

  jack_client_t* client_ = nullptr;
  std::atomic<std::uint64_t> count_{0};
};

// The JACK ports present now (jack_lsp), and those connected to `port` (jack_lsp -c); empty
// when jack_lsp did not answer in time, so callers poll.
std::vector<std::string> jackPorts();
std::vector<std::string> jackConnections(const std::string& port);
// Waits (bounded) until the port exists.
bool waitForJackPort(const std::string& port, std::chrono::milliseconds timeout = std::chrono::seconds(30));
// Waits (bounded) until an output can be connected to the input `port`: JACK lists a client's
// ports before the client is active, and refuses to connect them until it is.
bool waitForConnectableJackPort(const std::string& port, std::chrono::milliseconds timeout = std::chrono::seconds(30));

} // namespace testservices
