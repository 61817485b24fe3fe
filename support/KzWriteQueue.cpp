#include "support/KzWriteQueue.h"

#include "platform/Threads.h"

#include <algorithm>

namespace {

thread_local bool isWriterThread = false;

// Kept between batches for reuse; a burst or a long text beyond these gives memory back.
constexpr std::size_t keptTexts = 4096;
constexpr std::size_t keptCapacity = 4096;

} // namespace

KzWriteQueue::KzWriteQueue(Handler handler, BatchEnd batchEnd)
    : handler_(std::move(handler)), batchEnd_(std::move(batchEnd)), thread_([this] { run(); }) {}

KzWriteQueue::~KzWriteQueue() { stop(); }

bool KzWriteQueue::onWriterThread() { return isWriterThread; }

bool KzWriteQueue::push(std::string_view text, uint64_t units) {
  std::unique_lock lock(mutex_);
  if (stopped_) {
    return false;
  }
  Batch& batch = queued_;
  if (batch.count < batch.texts.size()) {
    batch.texts[batch.count].assign(text);
    batch.units[batch.count] = units;
  } else {
    batch.texts.emplace_back(text);
    batch.units.push_back(units);
  }
  ++batch.count;
  unitsQueued_.store(unitsQueued_.load(std::memory_order_relaxed) + units, std::memory_order_relaxed);
  const bool wake = asleep_;
  asleep_ = false;
  lock.unlock();
  if (wake) {
    wakeup_.notify_one();
  }
  return true;
}

std::size_t KzWriteQueue::operationCount() const {
  std::lock_guard lock(mutex_);
  return queued_.count + runningCount_.load();
}

uint64_t KzWriteQueue::unitsPending() const {
  // Handled first: both only grow, and nothing is handled before it is queued.
  const uint64_t handled = unitsHandled_.load();
  return unitsQueued_.load() - handled;
}

void KzWriteQueue::waitUntilIdle() {
  if (onWriterThread()) {
    return;
  }
  std::unique_lock lock(mutex_);
  ++idleWaiters_;
  idle_.wait(lock, [this] { return stopped_ || (queued_.count == 0 && !busy_); });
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
  // A caller that wakes the writer is not held up while the writer runs.
  platform::threads::markAsBackground();
  Batch batch;
  std::unique_lock lock(mutex_);
  while (waitForWork(lock)) {
    // The whole queue at once: callers and the writer meet once per batch, not per line.
    std::swap(batch, queued_);
    runningCount_.store(batch.count);
    busy_ = true;
    lock.unlock();
    handleBatch(batch);
    lock.lock();
  }
}

bool KzWriteQueue::waitForWork(std::unique_lock<std::mutex>& lock) {
  while (queued_.count == 0) {
    busy_ = false;
    if (idleWaiters_ > 0) {
      idle_.notify_all();
    }
    if (stopped_) {
      return false;
    }
    asleep_ = true;
    wakeup_.wait(lock);
  }
  return true;
}

void KzWriteQueue::handleBatch(Batch& batch) {
  for (std::size_t i = 0; i < batch.count; ++i) {
    handler_(batch.texts[i], cancelled_.load(std::memory_order_relaxed));
    unitsHandled_.store(unitsHandled_.load(std::memory_order_relaxed) + batch.units[i]);
    runningCount_.store(batch.count - i - 1);
  }
  recycle(batch);
  batchEnd_();
}

void KzWriteQueue::recycle(Batch& batch) {
  if (batch.texts.size() > keptTexts) {
    batch.texts.resize(keptTexts);
    batch.units.resize(keptTexts);
  }
  for (std::size_t i = 0; i < std::min(batch.count, batch.texts.size()); ++i) {
    if (batch.texts[i].capacity() > keptCapacity) {
      std::string().swap(batch.texts[i]);
    }
  }
  batch.count = 0;
}
