#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The log's serial write queue: one writer thread of its own that handles texts one at a
// time, in the order queued. The writer takes the whole queue at once and is woken only
// when it sleeps, so a caller pays a lock and a move in the common case.
class KzWriteQueue {
public:
  // Runs on the writer thread for each text; `cancelled` when it is to be dropped.
  using Handler = std::function<void(std::string& text, bool cancelled)>;
  // Runs on the writer thread after each batch, before it may sleep.
  using BatchEnd = std::function<void()>;

  KzWriteQueue(Handler handler, BatchEnd batchEnd);
  ~KzWriteQueue();
  KzWriteQueue(const KzWriteQueue&) = delete;
  KzWriteQueue& operator=(const KzWriteQueue&) = delete;

  // Queues `text`; false, and the text dropped, once the queue has stopped.
  bool push(std::string&& text);

  // Operations queued and running.
  std::size_t operationCount() const;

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
  void run();
  void handleBatch(std::vector<std::string>& batch);

  Handler handler_;
  BatchEnd batchEnd_;
  mutable std::mutex mutex_;
  std::condition_variable wakeup_;
  std::condition_variable idle_;
  std::vector<std::string> queued_;
  bool asleep_ = false;
  bool busy_ = false;
  bool stopped_ = false;
  std::size_t idleWaiters_ = 0;
  std::atomic<std::size_t> pending_{0};
  std::atomic<bool> cancelled_{false};
  std::thread thread_;
};
