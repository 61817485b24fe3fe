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
  queued_.bytes.insert(queued_.bytes.end(), text.begin(), text.end());
  queued_.entries.push_back({text.size(), units, nullptr, true, 0});
  unitsQueued_.store(unitsQueued_.load(std::memory_order_relaxed) + units, std::memory_order_relaxed);
  const bool wake = asleep_;
  asleep_ = false;
  lock.unlock();
  if (wake) {
    wakeWriter();
  }
  return true;
}

bool KzWriteQueue::pushToSleepingWriter(std::string_view record, Composer composer) {
  std::unique_lock lock(mutex_);
  if (!asleep_ || stopped_) {
    return false;
  }
  queued_.bytes.insert(queued_.bytes.end(), record.begin(), record.end());
  // A record's units and composed length stay 0 until it is weighed and composed.
  queued_.entries.push_back({record.size(), 0, composer, false, 0});
  ++queued_.records;
  recordsUnweighed_.store(recordsUnweighed_.load(std::memory_order_relaxed) + 1);
  asleep_ = false;
  lock.unlock();
  wakeWriter();
  return true;
}

void KzWriteQueue::wakeWriter() {
  sleeping_.store(0);
  platform::threads::wakeOne(sleeping_);
}

std::size_t KzWriteQueue::operationCount() const {
  std::lock_guard lock(mutex_);
  return queued_.entries.size() + runningCount_.load();
}

uint64_t KzWriteQueue::unitsPending() const {
  // A record the writer has taken is weighed already: only the queued ones may not be.
  if (recordsUnweighed_.load() > 0) {
    std::unique_lock lock(mutex_);
    weighQueuedRecords();
    // The writer counts those it has taken once it has composed them, without waiting.
    ++idleWaiters_;
    idle_.wait(lock, [this] { return !composing_; });
    --idleWaiters_;
  }
  // Handled first: both only grow, and nothing is handled before it is queued.
  const uint64_t handled = unitsHandled_.load();
  return unitsQueued_.load() - handled;
}

void KzWriteQueue::weighQueuedRecords() const {
  std::string_view rest(queued_.bytes.data(), queued_.bytes.size());
  for (Entry& entry : queued_.entries) {
    if (entry.composer && !entry.weighed) {
      fmt::memory_buffer text;
      entry.units = entry.composer(rest.substr(0, entry.length), text);
      entry.weighed = true;
      unitsQueued_.store(unitsQueued_.load(std::memory_order_relaxed) + entry.units, std::memory_order_relaxed);
      recordsUnweighed_.store(recordsUnweighed_.load(std::memory_order_relaxed) - 1);
    }
    rest.remove_prefix(entry.length);
  }
}

void KzWriteQueue::composeRecords(Batch& batch, std::unique_lock<std::mutex>& lock) {
  std::string_view rest(batch.bytes.data(), batch.bytes.size());
  for (Entry& entry : batch.entries) {
    if (entry.composer) {
      fmt::memory_buffer text;
      const uint64_t units = entry.composer(rest.substr(0, entry.length), text);
      batch.composed.append(text.data(), text.size());
      entry.composedLength = text.size();
      entry.units = entry.weighed ? entry.units : units;
    }
    rest.remove_prefix(entry.length);
  }
  // The weights count at once, while callers that need them wait: formatting under the
  // lock would hold up the callers instead.
  lock.lock();
  if (!composing_) {
    lock.unlock();
    return;
  }
  for (Entry& entry : batch.entries) {
    if (entry.composer && !entry.weighed) {
      entry.weighed = true;
      unitsQueued_.store(unitsQueued_.load(std::memory_order_relaxed) + entry.units, std::memory_order_relaxed);
      recordsUnweighed_.store(recordsUnweighed_.load(std::memory_order_relaxed) - 1);
    }
  }
  composing_ = false;
  if (idleWaiters_ > 0) {
    idle_.notify_all();
  }
  lock.unlock();
}

void KzWriteQueue::waitUntilIdle() {
  if (onWriterThread()) {
    return;
  }
  std::unique_lock lock(mutex_);
  ++idleWaiters_;
  idle_.wait(lock, [this] { return stopped_ || (queued_.entries.empty() && !busy_); });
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
  wakeWriter();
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
    runningCount_.store(batch.entries.size());
    busy_ = true;
    // Whatever is not weighed yet is in this batch.
    composing_ = recordsUnweighed_.load(std::memory_order_relaxed) > 0;
    lock.unlock();
    if (batch.records > 0) {
      composeRecords(batch, lock);
    }
    handleBatch(batch);
    lock.lock();
  }
}

bool KzWriteQueue::waitForWork(std::unique_lock<std::mutex>& lock) {
  while (queued_.entries.empty()) {
    busy_ = false;
    if (idleWaiters_ > 0) {
      idle_.notify_all();
    }
    if (stopped_) {
      return false;
    }
    asleep_ = true;
    sleeping_.store(1);
    lock.unlock();
    while (sleeping_.load() == 1) {
      platform::threads::sleepWhile(sleeping_, 1);
    }
    lock.lock();
  }
  return true;
}

void KzWriteQueue::handleBatch(Batch& batch) {
  std::string_view rest(batch.bytes.data(), batch.bytes.size());
  std::string_view composed = batch.composed;
  for (std::size_t i = 0; i < batch.entries.size(); ++i) {
    const Entry& entry = batch.entries[i];
    std::string_view text = rest.substr(0, entry.length);
    rest.remove_prefix(entry.length);
    if (entry.composer) {
      text = composed.substr(0, entry.composedLength);
      composed.remove_prefix(entry.composedLength);
    }
    handler_(text, cancelled_.load(std::memory_order_relaxed));
    unitsHandled_.store(unitsHandled_.load(std::memory_order_relaxed) + entry.units);
    runningCount_.store(batch.entries.size() - i - 1);
  }
  recycle(batch);
  batchEnd_();
}

void KzWriteQueue::recycle(Batch& batch) {
  batch.bytes.clear();
  batch.entries.clear();
  batch.records = 0;
  batch.composed.clear();
  if (batch.bytes.capacity() > keptBytes) {
    batch.bytes.shrink_to_fit();
  }
  if (batch.entries.capacity() > keptTexts) {
    batch.entries.shrink_to_fit();
  }
  if (batch.composed.capacity() > keptBytes) {
    batch.composed.shrink_to_fit();
  }
}
