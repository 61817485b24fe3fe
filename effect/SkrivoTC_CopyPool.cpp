#include "effect/SkrivoTC_CopyPool.h"

#include "platform/Processors.h"

#include <algorithm>
#include <atomic>
#include <system_error>

namespace skrivo {

// One copy in flight: its bands go to whichever thread claims them first.
struct CopyPool::Job {
  BandFunction function;
  void* context;
  std::size_t bands;
  std::atomic<std::size_t> next{0};
  int helpers = 0; // pool threads inside work(); guarded by mutex_

  // What a thread copied is published by the pool's mutex, so claiming needs no ordering.
  void work() {
    for (std::size_t band; (band = next.fetch_add(1, std::memory_order_relaxed)) < bands;) {
      function(context, band);
    }
  }
  bool claimed() const { return next.load(std::memory_order_relaxed) >= bands; }
};

namespace {

ProcessShared<CopyPool>& processPool() {
  static ProcessShared<CopyPool> pool;
  return pool;
}

} // namespace

CopyPool::~CopyPool() {
  std::vector<std::thread> leaving;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    leaving.swap(threads_);
  }
  workWaiting_.notify_all();
  for (std::thread& thread : leaving) {
    thread.join();
  }
}

std::size_t CopyPool::plannedThreads() {
  return std::min<std::size_t>(platform::processors::usableCount(), maxThreads);
}

std::size_t CopyPool::runningThreads() {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

bool CopyPool::ensureThreads() {
  if (threads_.empty()) {
    const std::size_t wanted = plannedThreads() - 1;
    try {
      while (threads_.size() < wanted) {
        threads_.emplace_back([this] { serve(); });
      }
    } catch (const std::system_error&) {
      // Out of threads: the copy goes on with those that started, or alone.
    }
  }
  return !threads_.empty();
}

void CopyPool::run(std::size_t bands, BandFunction function, void* context) {
  Job job{function, context, bands};
  std::unique_lock lock(mutex_);
  if (bands < 2 || !ensureThreads()) {
    lock.unlock();
    job.work();
    return;
  }
  jobs_.push_back(&job);
  const std::size_t wake = std::min(bands - 1, threads_.size());
  lock.unlock();
  for (std::size_t i = 0; i < wake; ++i) {
    workWaiting_.notify_one();
  }
  job.work();
  lock.lock();
  // Off the queue no thread joins the job; those inside finish their last band.
  std::erase(jobs_, &job);
  helpersLeft_.wait(lock, [&] { return job.helpers == 0; });
}

void CopyPool::serve() {
  std::unique_lock lock(mutex_);
  for (;;) {
    workWaiting_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    if (stopping_) {
      return;
    }
    Job& job = *jobs_.front();
    ++job.helpers;
    lock.unlock();
    job.work();
    lock.lock();
    if (job.claimed()) {
      std::erase(jobs_, &job);
    }
    if (--job.helpers == 0) {
      helpersLeft_.notify_all();
    }
  }
}

CopyPoolLease::CopyPoolLease() : pool_(processPool()) {}

} // namespace skrivo
