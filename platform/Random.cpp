#include "platform/Random.h"

#include <cerrno>
#include <sys/random.h>

namespace platform::random {

bool fill(std::span<unsigned char> bytes) {
  // Without GRND_NONBLOCK the call blocks until the pool is ready, so EAGAIN and EINTR
  // are passing; a kernel that keeps failing is not waited for.
  constexpr int attempts = 16;
  int failures = 0;
  while (!bytes.empty()) {
    const ssize_t got = getrandom(bytes.data(), bytes.size(), 0);
    if (got > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(got));
      continue;
    }
    const bool passing = got < 0 && (errno == EINTR || errno == EAGAIN);
    if (!passing || ++failures == attempts) {
      return false;
    }
  }
  return true;
}

} // namespace platform::random
