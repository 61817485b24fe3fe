#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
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
class KzWriteQueue {
public:
  // Runs on the writer thread for each text; `cancelled` when it is to be dropped.
  using Handler = std::function<void(std::string_view text, bool cancelled)>;
  // Runs on the writer thread after each batch, before it may sleep.
  using BatchEnd = std::function<void()>;

  KzWriteQueue(Handler handler, BatchEnd batchEnd);
  ~KzWriteQueue();
  KzWriteQueue(const KzWriteQueue&) = delete;
  KzWriteQueue& operator=(const KzWriteQueue&) = delete;

  // Queues a copy of `text`, which weighs `units` until handled; false, and nothing
  // queued, once the queue has stopped.
  bool push(std::string_view text, uint64_t units);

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
  // The queued texts, one after the other in `bytes`, each with its length and weight.
  struct Batch {
    std::string bytes;
    std::vector<std::pair<std::size_t, uint64_t>> texts;
  };

  void run();
  // Waits for work after a batch; false once stopped.
  bool waitForWork(std::unique_lock<std::mutex>& lock);
  void handleBatch(Batch& batch);
  static void recycle(Batch& batch);

  Handler handler_;
  BatchEnd batchEnd_;

  // Callers' side, guarded by mutex_.
  mutable std::mutex mutex_;
  std::condition_variable wakeup_;
  std::condition_variable idle_;
  Batch queued_;
  // Set while the writer sleeps with nothing queued.
  bool asleep_ = false;
  bool busy_ = false;
  bool stopped_ = false;
  std::size_t idleWaiters_ = 0;
  // Written under mutex_, read without it.
  std::atomic<uint64_t> unitsQueued_{0};
  std::atomic<bool> cancelled_{false};

  // The writer's side: only the writer changes these.
  alignas(64) std::atomic<uint64_t> unitsHandled_{0};
  std::atomic<std::size_t> runningCount_{0};

  std::thread thread_;
};
