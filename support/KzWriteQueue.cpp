#include "support/KzWriteQueue.h"

namespace {

thread_local bool isWriterThread = false;

} // namespace

KzWriteQueue::KzWriteQueue(Handler handler, BatchEnd batchEnd)
    : handler_(std::move(handler)), batchEnd_(std::move(batchEnd)), thread_([this] { run(); }) {}

KzWriteQueue::~KzWriteQueue() { stop(); }

bool KzWriteQueue::onWriterThread() { return isWriterThread; }

bool KzWriteQueue::push(std::string&& text) {
  std::unique_lock lock(mutex_);
  if (stopped_) {
    return false;
  }
  queued_.push_back(std::move(text));
  pending_.fetch_add(1, std::memory_order_relaxed);
  const bool wake = asleep_;
  asleep_ = false;
  lock.unlock();
  if (wake) {
    wakeup_.notify_one();
  }
  return true;
}

std::size_t KzWriteQueue::operationCount() const { return pending_.load(std::memory_order_relaxed); }

void KzWriteQueue::waitUntilIdle() {
  if (onWriterThread()) {
    return;
  }
  std::unique_lock lock(mutex_);
  ++idleWaiters_;
  idle_.wait(lock, [this] { return stopped_ || (queued_.empty() && !busy_); });
  --idleWaiters_;
}

void KzWriteQueue::cancelQueued() { cancelled_.store(true); }

void KzWriteQueue::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) {
      return;
    }
    stopped_ = true;
    asleep_ = false;
  }
  wakeup_.notify_one();
  thread_.join();
}

void KzWriteQueue::run() {
  isWriterThread = true;
  std::vector<std::string> batch;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queued_.empty()) {
      busy_ = false;
      if (idleWaiters_ > 0) {
        idle_.notify_all();
      }
      if (stopped_) {
        return;
      }
      asleep_ = true;
      wakeup_.wait(lock);
      continue;
    }
    // The whole queue at once: callers and the writer meet once per batch, not per line.
    batch.swap(queued_);
    busy_ = true;
    lock.unlock();
    handleBatch(batch);
    lock.lock();
  }
}

void KzWriteQueue::handleBatch(std::vector<std::string>& batch) {
  for (std::string& text : batch) {
    handler_(text, cancelled_.load(std::memory_order_relaxed));
    pending_.fetch_sub(1, std::memory_order_relaxed);
  }
  batch.clear();
  batchEnd_();
}
