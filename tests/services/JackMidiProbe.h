#pragma once

#include <jack/jack.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testservices {

// A single-producer, single-consumer queue of fixed capacity that neither side blocks on or
// allocates in (libjack's ring buffer does the same, but out of ThreadSanitizer's sight).
template <typename T, std::size_t capacity> class SpscQueue {
public:
  bool push(const T& item) {
    const auto tail = tail_.load(std::memory_order_relaxed);
    if (tail - head_.load(std::memory_order_acquire) == capacity) {
      return false;
    }
    items_[tail % capacity] = item;
    tail_.store(tail + 1, std::memory_order_release);
    return true;
  }
  bool pop(T& item) {
    const auto head = head_.load(std::memory_order_relaxed);
    if (head == tail_.load(std::memory_order_acquire)) {
      return false;
    }
    item = items_[head % capacity];
    head_.store(head + 1, std::memory_order_release);
    return true;
  }
  bool empty() const { return head_.load(std::memory_order_acquire) == tail_.load(std::memory_order_acquire); }

private:
  std::array<T, capacity> items_{};
  std::atomic<std::size_t> head_{0};
  std::atomic<std::size_t> tail_{0};
};

// A JACK client of the test process with a MIDI output port "out" and a MIDI input port
// "in". What it sends leaves in its next cycle; what it receives is stamped in the cycle it
// arrives in. Neither direction allocates or locks in the process callback.
class JackMidiProbe {
public:
  using Clock = std::chrono::steady_clock;
  struct Event {
    Clock::time_point at; // the cycle in which it left or arrived
    // When JACK began that cycle: `at` minus this is how late JACK's graph ran the probe.
    Clock::time_point cycleStart;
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

  // Cycles the server missed since the probe started: MIDI in them may be lost before it
  // ever reaches a network.
  std::uint64_t missedCycles() const { return missedCycles_.load(std::memory_order_relaxed); }

  static constexpr std::size_t maxMessage = 320; // a long SysEx too

private:
  struct Record {
    Clock::rep at;
    Clock::rep cycleStart;
    std::uint16_t size;
    std::uint8_t bytes[maxMessage];
  };

  static constexpr std::size_t queueLength = 4096;
  using Queue = SpscQueue<Record, queueLength>;

  static int process(jack_nframes_t frames, void* self);
  static int xrun(void* self);
  void sendQueued(jack_nframes_t frames, Clock::rep now, Clock::rep cycleStart);
  void takeArrived(jack_nframes_t frames, Clock::rep now, Clock::rep cycleStart);
  std::chrono::microseconds sinceCycleStart() const;
  static void drain(Queue& queue, std::vector<Event>& into);

  jack_client_t* client_ = nullptr;
  jack_port_t* out_ = nullptr;
  jack_port_t* in_ = nullptr;
  std::unique_ptr<Queue> toSend_ = std::make_unique<Queue>();
  std::unique_ptr<Queue> sentLog_ = std::make_unique<Queue>();
  std::unique_ptr<Queue> arrivedLog_ = std::make_unique<Queue>();
  std::mutex sendLock_; // the ring to the process callback has one producer at a time
  std::mutex logLock_;
  std::vector<Event> sent_;
  std::vector<Event> received_;
  std::atomic<std::uint64_t> missedCycles_{0};
};

} // namespace testservices
