#pragma once

// The module's copy threads: one process-wide pool that splits a large picture
// copy into bands and copies them on the calling host thread and its own
// threads at once. Every effect object holds a lease from initialisation to
// final release; the threads start on the first copy that needs them and are
// joined when the last lease goes, so that no thread of the module is left
// when the host may unload it.

#include "effect/SkrivoTC_ProcessShared.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace skrivo {

class CopyPool {
public:
  CopyPool() = default;
  // Joins the pool's threads.
  ~CopyPool();
  CopyPool(const CopyPool&) = delete;
  CopyPool& operator=(const CopyPool&) = delete;

  // Calls work(band) once for each band in [0, bands) and returns when every
  // call has returned. The calling thread takes bands too, so a copy goes on
  // when the machine has no CPU free for the pool's threads; at worst it waits
  // for the one band that a descheduled thread holds. Any thread; copies from
  // several threads share the pool's threads. `work` must not throw.
  template <class Work>
  void forEachBand(std::size_t bands, Work& work) {
    run(bands, [](void* context, std::size_t band) { (*static_cast<Work*>(context))(band); }, &work);
  }

  // Threads that copy at once, the caller's included, as the pool starts them
  // now: the CPUs this process may run on, at most maxThreads.
  static std::size_t plannedThreads();
  // The pool's own threads running now (0 before the first large copy). For tests.
  std::size_t runningThreads();

  // Four streams take most of what the memory gives (an 8K copy here: 2.1x one
  // memcpy with 4 threads, 2.5x with 8); more would take the host's CPUs for
  // little.
  static constexpr std::size_t maxThreads = 4;

private:
  using BandFunction = void (*)(void* context, std::size_t band);
  struct Job;

  void run(std::size_t bands, BandFunction function, void* context);
  // Starts the threads when none run; false when the copy has only its
  // caller. Called with mutex_ held.
  bool ensureThreads();
  void serve();

  std::mutex mutex_;
  std::condition_variable workWaiting_; // a job was queued, or the threads must stop
  std::condition_variable helpersLeft_; // a thread left a job
  std::vector<Job*> jobs_;              // guarded by mutex_; jobs with bands maybe left
  std::vector<std::thread> threads_;    // guarded by mutex_
  bool stopping_ = false;               // guarded by mutex_
};

// One effect object's share of the process's copy pool.
class CopyPoolLease {
public:
  CopyPoolLease();

  CopyPool& pool() const { return pool_.shared(); }

private:
  SharedLease<CopyPool> pool_;
};

} // namespace skrivo
