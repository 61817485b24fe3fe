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
  std::lock_guard lock(m_Mutex);
  const uint64_t ticket = ++m_LastTicket;
  m_Tasks.push_back({ticket, task, context});
  m_Changed.notify_all();
  return ticket;
}

int MainThreadQueue::withdraw(uint64_t ticket) {
  std::unique_lock lock(m_Mutex);
  const auto queued = std::find_if(m_Tasks.begin(), m_Tasks.end(), [&](const Task& t) { return t.ticket == ticket; });
  if (queued != m_Tasks.end()) {
    m_Tasks.erase(queued);
    return 1;
  }
  if (m_Runner != std::this_thread::get_id()) {
    m_Changed.wait(lock, [&] { return m_Running != ticket; });
  }
  return 0;
}

bool MainThreadQueue::runOne(std::unique_lock<std::mutex>& lock) {
  if (m_Tasks.empty()) {
    return false;
  }
  const Task task = m_Tasks.front();
  m_Tasks.pop_front();
  m_Running = task.ticket;
  m_Runner = std::this_thread::get_id();
  lock.unlock();
  task.run(task.context);
  lock.lock();
  m_Running = 0;
  m_Runner = {};
  m_Changed.notify_all();
  return true;
}

std::size_t MainThreadQueue::runPending() {
  std::unique_lock lock(m_Mutex);
  std::size_t ran = 0;
  for (std::size_t queued = m_Tasks.size(); queued > 0 && runOne(lock); --queued) {
    ++ran;
  }
  return ran;
}

void MainThreadQueue::pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds slice) {
  while (!done()) {
    std::unique_lock lock(m_Mutex);
    if (!runOne(lock)) {
      m_Changed.wait_for(lock, slice, [&] { return !m_Tasks.empty(); });
    }
  }
}

void MainThreadQueue::pumpFor(std::chrono::milliseconds duration) {
  const auto end = std::chrono::steady_clock::now() + duration;
  pumpUntil([&] { return std::chrono::steady_clock::now() >= end; },
            std::max(std::chrono::milliseconds(1), duration / 10));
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
