#pragma once

#include <jack/jack.h>
#include <jack/ringbuffer.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace testservices {

// A JACK client of the test process with a MIDI output port "out" and a MIDI input port
// "in". What it sends leaves in its next cycle; what it receives is stamped in the cycle it
// arrives in. Neither direction allocates or locks in the process callback.
class JackMidiProbe {
public:
  using Clock = std::chrono::steady_clock;
  struct Event {
    Clock::time_point at; // the cycle in which it left or arrived
    std::vector<std::uint8_t> bytes;
  };

  explicit JackMidiProbe(const std::string& name); // on the server named by JACK_DEFAULT_SERVER
  ~JackMidiProbe();
  JackMidiProbe(const JackMidiProbe&) = delete;
  JackMidiProbe& operator=(const JackMidiProbe&) = delete;

  // The full port names, "<client>:out" and "<client>:in".
  std::string outPort() const;
  std::string inPort() const;

  // Waits (bounded, polling every millisecond) until a port of that full name exists.
  bool waitForPort(const std::string& port, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Connects two ports of any clients; true when they are connected (or already were).
  // Retried (bounded): a client's ports exist a moment before it is active.
  bool connect(const std::string& source, const std::string& destination,
               std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  // Queues one message (up to maxMessage bytes) for the next cycle.
  void send(const std::vector<std::uint8_t>& message);
  // The events that left so far, and those that arrived so far, in order.
  std::vector<Event> sent();
  std::vector<Event> received();
  // Waits (bounded) until at least `count` events arrived; returns what did.
  std::vector<Event> waitForReceived(std::size_t count, std::chrono::milliseconds timeout);

  static constexpr std::size_t maxMessage = 16;

private:
  struct Record {
    Clock::rep at;
    std::uint8_t size;
    std::uint8_t bytes[maxMessage];
  };

  static int process(jack_nframes_t frames, void* self);
  void sendQueued(jack_nframes_t frames, Clock::rep now);
  void takeArrived(jack_nframes_t frames, Clock::rep now);
  static void drain(jack_ringbuffer_t* ring, std::vector<Event>& into);

  jack_client_t* client_ = nullptr;
  jack_port_t* out_ = nullptr;
  jack_port_t* in_ = nullptr;
  jack_ringbuffer_t* toSend_ = nullptr;
  jack_ringbuffer_t* sentLog_ = nullptr;
  jack_ringbuffer_t* arrivedLog_ = nullptr;
  std::mutex sendLock_; // the ring to the process callback has one producer at a time
  std::mutex logLock_;
  std::vector<Event> sent_;
  std::vector<Event> received_;
};

} // namespace testservices
