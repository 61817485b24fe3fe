#include "platform/Threads.h"

#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform::threads {

void markAsBackground() {
  const sched_param parameters{};
  // Failure leaves ordinary scheduling, which is correct, only less kind to the waker.
  pthread_setschedparam(pthread_self(), SCHED_BATCH, &parameters);
}

void setCurrentThreadName(const char* name) { pthread_setname_np(pthread_self(), name); }

std::string runAsRealtime(int priority) {
  sched_param parameters{};
  parameters.sched_priority = priority;
  const int error = pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters);
  return error == 0 ? std::string() : std::strerror(error);
}

void failWritesPastTheSizeLimit() {
  // The kernel sends SIGXFSZ to the writing thread; blocked there, it stays pending and
  // the write reports the error.
  sigset_t fileSize;
  sigemptyset(&fileSize);
  sigaddset(&fileSize, SIGXFSZ);
  pthread_sigmask(SIG_BLOCK, &fileSize, nullptr);
}

namespace {

// The kernel reads the word as a plain 32-bit integer.
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

long futex(const std::atomic<std::uint32_t>& word, int operation, std::uint32_t value) {
  return syscall(SYS_futex, &word, operation | FUTEX_PRIVATE_FLAG, value, nullptr, nullptr, 0);
}

} // namespace

void sleepWhile(const std::atomic<std::uint32_t>& word, std::uint32_t value) {
  // EAGAIN (the word had changed) and EINTR both mean: look again.
  futex(word, FUTEX_WAIT, value);
}

void wakeOne(std::atomic<std::uint32_t>& word) { futex(word, FUTEX_WAKE, 1); }

} // namespace platform::threads
