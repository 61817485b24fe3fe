#include "platform/Processors.h"

#include <sched.h>

namespace platform::processors {

unsigned usableCount() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  // A mask wider than cpu_set_t fails the call; one CPU is then the safe answer.
  if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) {
    return 1;
  }
  const int count = CPU_COUNT(&cpus);
  return count > 0 ? static_cast<unsigned>(count) : 1u;
}

} // namespace platform::processors
