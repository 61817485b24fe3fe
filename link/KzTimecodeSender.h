#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Sends posted timecodes one after another, in the order posted, on one thread of its own.
// Posting never blocks: when the queue is full (the sends have stalled), the oldest waiting
// timecode gives way and is counted. Destruction sends what is waiting, then joins.
class KzTimecodeSender {
public:
  static constexpr std::size_t defaultCapacity = 32;

  explicit KzTimecodeSender(std::function<void(const std::string&)> send,
                            std::size_t capacity = defaultCapacity);
  ~KzTimecodeSender();
  KzTimecodeSender(const KzTimecodeSender&) = delete;
  KzTimecodeSender& operator=(const KzTimecodeSender&) = delete;

  void post(std::string timecode);
  // Sends what is waiting, then ends the sender thread; later posts are dropped.
  void stop();
  std::uint64_t droppedCount() const;

private:
  // A timecode posted during the nap waits at most one interval.
  static constexpr std::chrono::milliseconds napInterval{1};
  static constexpr std::chrono::milliseconds napLength{200};

  void run();
  bool napUntilPosted(std::unique_lock<std::mutex>& lock);

  std::function<void(const std::string&)> send_;
  mutable std::mutex mutex_; // guards what follows
  std::condition_variable wake_;
  std::vector<std::string> slots_; // a ring of `capacity` timecodes
  std::size_t first_ = 0;
  std::size_t waiting_ = 0;
  std::uint64_t dropped_ = 0;
  bool sleeping_ = false;
  bool stopping_ = false;
  std::thread worker_;
};
