#include "host/MainThreadQueue.h"

#include <algorithm>

namespace host {
namespace {

std::mutex installedMutex;
MainThreadQueue* installedQueue = nullptr;

} // namespace

uint64_t MainThreadQueue::post(ACFMainThreadTask task, void* context) {
  if (!task) {
    return 0;
  }
  std::lock_guard lock(mutex_);
  const uint64_t ticket = ++lastTicket_;
  tasks_.push_back({ticket, task, context});
  changed_.notify_all();
  return ticket;
}

int MainThreadQueue::withdraw(uint64_t ticket) {
  std::unique_lock lock(mutex_);
  const auto queued = std::find_if(tasks_.begin(), tasks_.end(), [&](const Task& t) { return t.ticket == ticket; });
  if (queued != tasks_.end()) {
    tasks_.erase(queued);
    return 1;
  }
  if (runner_ != std::this_thread::get_id()) {
    changed_.wait(lock, [&] { return running_ != ticket; });
  }
  return 0;
}

bool MainThreadQueue::runOne(std::unique_lock<std::mutex>& lock) {
  if (tasks_.empty()) {
    return false;
  }
  const Task task = tasks_.front();
  tasks_.pop_front();
  running_ = task.ticket;
  runner_ = std::this_thread::get_id();
  lock.unlock();
  task.run(task.context);
  lock.lock();
  running_ = 0;
  runner_ = {};
  changed_.notify_all();
  return true;
}

std::size_t MainThreadQueue::runPending() {
  std::unique_lock lock(mutex_);
  std::size_t ran = 0;
  for (std::size_t queued = tasks_.size(); queued > 0 && runOne(lock); --queued) {
    ++ran;
  }
  return ran;
}

void MainThreadQueue::pumpUntil(std::stop_token done) {
  std::unique_lock lock(mutex_);
  while (!done.stop_requested()) {
    if (!runOne(lock)) {
      changed_.wait(lock, done, [&] { return !tasks_.empty(); });
    }
  }
}

MainThreadService::MainThreadService(MainThreadQueue& queue) {
  std::lock_guard lock(installedMutex);
  installedQueue = &queue;
}

MainThreadService::~MainThreadService() {
  std::lock_guard lock(installedMutex);
  installedQueue = nullptr;
}

uint64_t MainThreadService::post(ACFMainThreadTask task, void* context) {
  std::lock_guard lock(installedMutex);
  return installedQueue ? installedQueue->post(task, context) : 0;
}

int MainThreadService::withdraw(uint64_t ticket) {
  MainThreadQueue* queue;
  {
    std::lock_guard lock(installedMutex);
    queue = installedQueue;
  }
  // Not under the lock: withdrawing may wait for the task to finish.
  return queue ? queue->withdraw(ticket) : 0;
}

} // namespace host
