#include "platform/Threads.h"

#include <pthread.h>
#include <sched.h>

namespace platform::threads {

void markAsBackground() {
  const sched_param parameters{};
  // Failure leaves ordinary scheduling, which is correct, only less kind to the waker.
  pthread_setschedparam(pthread_self(), SCHED_BATCH, &parameters);
}

} // namespace platform::threads
