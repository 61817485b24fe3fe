#include "platform/MainThread.h"

#include "acf/ACFHostMainThread.h"

#include <condition_variable>
#include <dlfcn.h>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace platform::mainthread {
namespace {

struct HostDispatcher {
  ACFHostPostToMainThreadFn post = nullptr;
  ACFHostWithdrawFromMainThreadFn withdraw = nullptr;
};

HostDispatcher findHostDispatcher() {
  HostDispatcher dispatcher;
  dispatcher.post =
      reinterpret_cast<ACFHostPostToMainThreadFn>(dlsym(RTLD_DEFAULT, ACF_HOST_POST_TO_MAIN_THREAD));
  dispatcher.withdraw = reinterpret_cast<ACFHostWithdrawFromMainThreadFn>(
      dlsym(RTLD_DEFAULT, ACF_HOST_WITHDRAW_FROM_MAIN_THREAD));
  return dispatcher;
}

// Shared by the waiting thread and the task run on the main thread.
struct PendingOperation {
  std::function<void()> operation;
  std::mutex mutex;
  std::condition_variable_any finished;
  bool done = false;

  static void run(void* context) {
    auto* self = static_cast<PendingOperation*>(context);
    self->operation();
    std::lock_guard lock(self->mutex);
    self->done = true;
    self->finished.notify_all();
  }
};

} // namespace

bool isMainThread() { return gettid() == getpid(); }

bool runOnMainThreadAndWait(std::function<void()> operation, std::stop_token stop) {
  if (stop.stop_requested()) {
    return false;
  }
  const HostDispatcher dispatcher = findHostDispatcher();
  if (!dispatcher.post || !dispatcher.withdraw || isMainThread()) {
    operation();
    return true;
  }
  auto pending = std::make_unique<PendingOperation>();
  pending->operation = std::move(operation);
  const uint64_t ticket = dispatcher.post(&PendingOperation::run, pending.get());
  if (ticket == 0) {
    pending->operation();
    return true;
  }
  std::unique_lock lock(pending->mutex);
  pending->finished.wait(lock, stop, [&] { return pending->done; });
  if (pending->done) {
    return true;
  }
  lock.unlock();
  // Withdrawing returns only once the task can no longer touch `pending`.
  return dispatcher.withdraw(ticket) == 0;
}

} // namespace platform::mainthread
