#pragma once
// The link client's input port: JACK's real-time thread packs each cycle's events into one
// packet list and leaves it in a ring; a receive thread of ours hands the lists on in order,
// where handling may block.

#include "platform/MidiPacketList.h"
#include "platform/RealtimeRecordRing.h"

#include <jack/jack.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <semaphore>
#include <thread>
#include <vector>

namespace platform::jack {

class InboundPort {
public:
  // `received` runs on the receive thread.
  explicit InboundPort(std::function<void(const midi::PacketListView&)> received);
  ~InboundPort() { stop(); }
  InboundPort(const InboundPort&) = delete;
  InboundPort& operator=(const InboundPort&) = delete;

  // Set by our threads as the port is registered and unregistered.
  std::atomic<jack_port_t*>& port() { return port_; }

  // Starts the receive thread; stop joins it, dropping what it has not handed on.
  void start();
  void stop();

  // Real time: the cycle's events, stamped with the frame time of `client`'s cycle.
  void runCycle(jack_client_t* client, jack_nframes_t frames);

private:
  void receive();

  std::function<void(const midi::PacketListView&)> received_;
  realtime::RecordRing ring_;
  std::atomic<jack_port_t*> port_{nullptr};
  std::counting_semaphore<> wake_{0};
  std::atomic<bool> stopping_{false};
  std::vector<std::uint8_t> scratch_; // real-time thread only
  std::thread thread_;
};

} // namespace platform::jack
