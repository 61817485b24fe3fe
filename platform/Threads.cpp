#include "platform/Threads.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

namespace platform::threads {

void markAsBackground() {
  const sched_param parameters{};
  // Failure leaves ordinary scheduling, which is correct, only less kind to the waker.
  pthread_setschedparam(pthread_self(), SCHED_BATCH, &parameters);
}

void failWritesPastTheSizeLimit() {
  // The kernel sends SIGXFSZ to the writing thread; blocked there, it stays pending and
  // the write reports the error.
  sigset_t fileSize;
  sigemptyset(&fileSize);
  sigaddset(&fileSize, SIGXFSZ);
  pthread_sigmask(SIG_BLOCK, &fileSize, nullptr);
}

} // namespace platform::threads
