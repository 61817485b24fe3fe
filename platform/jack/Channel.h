#pragma once
// One pair of MIDI ports of a ChannelClient (either may be left out) and the lock-free rings
// that carry raw MIDI messages between them and a thread of ours. The rings live with the
// channel, not with the client, so a channel outlives a server that goes away and gets
// ports again on the next one.

#include "platform/RealtimeRecordRing.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

struct _jack_port;

namespace platform::jack {

struct ChannelPorts {
  std::string output;      // the port whose messages we send; empty: none
  std::string input;       // the port whose messages we receive; empty: none
  std::string outputPrettyName; // what patchbays show for each; empty: none
  std::string inputPrettyName;
  std::string sessionName; // marks both ports as a network session's (networkSessionKey); empty: not
  std::size_t ringBytes = 64 * 1024;
};

class MidiChannel {
public:
  // `arrived` runs on JACK's real-time thread at the end of a cycle that brought input, once
  // every channel of the client has had its cycle; it must not block, lock or allocate.
  explicit MidiChannel(ChannelPorts ports, std::function<void()> arrived = {});
  MidiChannel(const MidiChannel&) = delete;
  MidiChannel& operator=(const MidiChannel&) = delete;

  const ChannelPorts& ports() const { return ports_; }

  // One producer thread: queues a message for the output port's next cycle, where it leaves
  // with whatever else is queued. False when it is dropped: the ring is full, or the channel
  // has no ports now (no server), since messages queued then would come out late.
  bool send(std::span<const std::uint8_t> message);
  // Messages the output port has taken so far.
  std::uint64_t taken() const { return taken_.load(std::memory_order_acquire); }

  // One consumer thread: the next message from the input port, false when there is none.
  bool receive(std::vector<std::uint8_t>& message);
  // Messages lost on the way: input the ring had no room for, output too long for a cycle.
  std::uint64_t lost() const { return lost_.load(std::memory_order_relaxed); }

  // After this returns `arrived` never runs again, so what it reaches may go; it waits at
  // most for a call under way. Any thread but the real-time one.
  void silence();

  // True while the channel has its ports on a running server.
  bool attached() const { return attached_.load(std::memory_order_acquire); }

private:
  friend class ChannelClient;

  // JACK's real-time thread, while attached: runCycle moves the messages, and once every
  // channel has, tellArrival runs `arrived` if this cycle brought input.
  void runCycle(std::uint32_t frames);
  void tellArrival();
  void readInput(std::uint32_t frames);
  void writeOutput(std::uint32_t frames);
  // The client's owner thread, while no cycle sees the channel.
  void discardQueued();

  ChannelPorts ports_;
  std::function<void()> arrived_;
  realtime::RecordRing toJack_;
  realtime::RecordRing fromJack_;
  std::atomic<_jack_port*> output_{nullptr};
  std::atomic<_jack_port*> input_{nullptr};
  std::atomic<bool> attached_{false};
  std::atomic<bool> silenced_{false};
  std::atomic<bool> arriving_{false}; // the real-time thread is inside `arrived`
  bool arrivedThisCycle_ = false;     // the real-time thread only
  std::atomic<std::uint64_t> taken_{0};
  std::atomic<std::uint64_t> lost_{0};
};

} // namespace platform::jack
