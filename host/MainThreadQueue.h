#pragma once

#include "acf/ACFHostMainThread.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stop_token>
#include <thread>

namespace host {

// Work a module asks to run on the host's main thread. Any thread posts or
// withdraws; the main thread runs the tasks while it works or waits.
class MainThreadQueue {
public:
  // Queues `task(context)`; gives its ticket (never 0).
  uint64_t post(ACFMainThreadTask task, void* context);
  // 1 when the task had not started and now never will; 0 when it has run,
  // or was running and has finished (waited for, unless the caller runs it).
  int withdraw(uint64_t ticket);

  // Runs what is queued, on the calling thread; gives how many ran.
  std::size_t runPending();
  // Runs tasks as they arrive until a stop of `done` is requested, sleeping in between: the
  // thread wakes for a task or for the stop, never to look.
  void pumpUntil(std::stop_token done);

private:
  struct Task {
    uint64_t ticket;
    ACFMainThreadTask run;
    void* context;
  };
  bool runOne(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable_any changed_; // wakes on a stop request too
  std::deque<Task> tasks_;
  uint64_t lastTicket_ = 0;
  uint64_t running_ = 0; // the ticket being run, 0 when none
  std::thread::id runner_;
};

// While alive, the exported ACFHostPostToMainThread and
// ACFHostWithdrawFromMainThread serve `queue`; without one, posting gives 0 so
// the module runs the work itself. One at a time.
class MainThreadService {
public:
  explicit MainThreadService(MainThreadQueue& queue);
  ~MainThreadService();
  MainThreadService(const MainThreadService&) = delete;
  MainThreadService& operator=(const MainThreadService&) = delete;

  // What the exported functions do.
  static uint64_t post(ACFMainThreadTask task, void* context);
  static int withdraw(uint64_t ticket);
};

} // namespace host
