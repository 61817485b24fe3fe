#include "support/KzWriteQueue.h"

#include "platform/Threads.h"

#include <algorithm>

namespace {

thread_local bool isWriterThread = false;

// Kept between batches for reuse; a burst beyond these gives memory back.
constexpr std::size_t keptTexts = 4096;
constexpr std::size_t keptBytes = 256 * 1024;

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
  queued_.bytes += text;
  queued_.texts.emplace_back(text.size(), units);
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
  return queued_.texts.size() + runningCount_.load();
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
  idle_.wait(lock, [this] { return stopped_ || (queued_.texts.empty() && !busy_); });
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
  // A log that reaches the file-size limit loses its lines, not the process.
  platform::threads::failWritesPastTheSizeLimit();
  Batch batch;
  std::unique_lock lock(mutex_);
  while (waitForWork(lock)) {
    // The whole queue at once: callers and the writer meet once per batch, not per line.
    std::swap(batch, queued_);
    runningCount_.store(batch.texts.size());
    busy_ = true;
    lock.unlock();
    handleBatch(batch);
    lock.lock();
  }
}

bool KzWriteQueue::waitForWork(std::unique_lock<std::mutex>& lock) {
  while (queued_.texts.empty()) {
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
  std::string_view rest = batch.bytes;
  for (std::size_t i = 0; i < batch.texts.size(); ++i) {
    const auto [length, units] = batch.texts[i];
    handler_(rest.substr(0, length), cancelled_.load(std::memory_order_relaxed));
    rest.remove_prefix(length);
    unitsHandled_.store(unitsHandled_.load(std::memory_order_relaxed) + units);
    runningCount_.store(batch.texts.size() - i - 1);
  }
  recycle(batch);
  batchEnd_();
}

void KzWriteQueue::recycle(Batch& batch) {
  batch.bytes.clear();
  batch.texts.clear();
  if (batch.bytes.capacity() > keptBytes) {
    batch.bytes.shrink_to_fit();
  }
  if (batch.texts.capacity() > keptTexts) {
    batch.texts.shrink_to_fit();
  }
}
