#pragma once
// The processors this process may run on. Any thread.

namespace platform::processors {

// How many CPUs the calling thread may be scheduled on (its affinity mask, so
// `taskset` and cgroup cpusets count); at least 1.
unsigned usableCount();

} // namespace platform::processors
