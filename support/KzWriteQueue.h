#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <fmt/format.h>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// The log's serial write queue: one writer thread of its own that handles texts one at a
// time, in the order queued.
//
// What a caller pays is kept small: the writer takes the whole queue at once, texts are
// copied end to end into one buffer the writer hands back after use (no allocation once
// warm, and the copies are one sequential write), and the
// fields that callers touch sit apart from the writer's. A writer that runs dry sleeps
// until woken, with no timer; only the text that finds it asleep pays the system call that
// wakes it, and the texts that come while it works join its next batch for free. The writer
// runs as background work, so that waking it never preempts the caller.
//
// The text that wakes the writer may come as a record that the writer turns into the text
// itself: a caller that finds the writer asleep pays for little more than the wake.
class KzWriteQueue {
public:
  // Runs on the writer thread for each text; `cancelled` when it is to be dropped.
  using Handler = std::function<void(std::string_view text, bool cancelled)>;
  // Runs on the writer thread after each batch, before it may sleep.
  using BatchEnd = std::function<void()>;
  // Appends the text a record stands for to `text`, and returns its weight.
  using Composer = uint64_t (*)(std::string_view record, fmt::memory_buffer& text);

  KzWriteQueue(Handler handler, BatchEnd batchEnd);
  ~KzWriteQueue();
  KzWriteQueue(const KzWriteQueue&) = delete;
  KzWriteQueue& operator=(const KzWriteQueue&) = delete;

  // Queues a copy of `text`, which weighs `units` until handled; false, and nothing
  // queued, once the queue has stopped.
  bool push(std::string_view text, uint64_t units);

  // Queues a copy of `record` for `composer` when the writer is asleep, and wakes it; false,
  // and nothing queued, when the writer is awake or the queue has stopped.
  bool pushToSleepingWriter(std::string_view record, Composer composer);

  // Whether the writer sleeps now; a hint, read without the lock.
  bool writerAsleep() const { return sleeping_.load(std::memory_order_relaxed) != 0; }

  // Operations queued and running.
  std::size_t operationCount() const;

  // The weight of the texts queued and not yet handled.
  uint64_t unitsPending() const;

  // Waits until no operation is queued or running. Returns at once on the writer thread
  // and once the queue has stopped.
  void waitUntilIdle();

  // The queued operations are dropped; the running one completes.
  void cancelQueued();

  // Handles what is queued (dropping it when cancelled), then joins the writer. Later
  // texts are refused.
  void stop();

  static bool onWriterThread();

private:
  // A text, or a record and its composer; a record's weight counts once it is known.
  struct Entry {
    std::size_t length;
    uint64_t units;
    Composer composer;
    bool weighed;
    std::size_t composedLength;
  };
  // The queued texts and records, one after the other in `bytes`; the texts the writer
  // has composed from records go to `composed`.
  struct Batch {
    std::vector<char> bytes;
    std::vector<Entry> entries;
    std::size_t records = 0;
    std::string composed;
  };

  void run();
  // Waits for work after a batch; false once stopped.
  bool waitForWork(std::unique_lock<std::mutex>& lock);
  void wakeWriter();
  // Composes the batch's records, and counts the weight of those not yet weighed.
  void composeRecords(Batch& batch, std::unique_lock<std::mutex>& lock);
  // Counts the weight of the queued records; under mutex_.
  void weighQueuedRecords() const;
  void handleBatch(Batch& batch);
  static void recycle(Batch& batch);

  Handler handler_;
  BatchEnd batchEnd_;

  // Callers' side, guarded by mutex_.
  mutable std::mutex mutex_;
  mutable std::condition_variable idle_;
  mutable Batch queued_;
  // Set while the writer sleeps with nothing queued.
  bool asleep_ = false;
  bool busy_ = false;
  bool stopped_ = false;
  // Set while the writer composes records it has taken and not yet weighed.
  bool composing_ = false;
  mutable std::size_t idleWaiters_ = 0;
  // The word the writer sleeps on: 1 while it sleeps, 0 once woken.
  std::atomic<uint32_t> sleeping_{0};
  // Written under mutex_, read without it.
  mutable std::atomic<uint64_t> unitsQueued_{0};
  mutable std::atomic<std::size_t> recordsUnweighed_{0};
  std::atomic<bool> cancelled_{false};

  // The writer's side: only the writer changes these.
  alignas(64) std::atomic<uint64_t> unitsHandled_{0};
  std::atomic<std::size_t> runningCount_{0};

  std::thread thread_;
};
