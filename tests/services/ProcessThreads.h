#pragma once

// The threads of this process, as the kernel lists them: for cases that check that a
// thread started when it should and was joined when its owner went.

#include <cstddef>
#include <set>
#include <sys/types.h>

namespace testservices {

// The ids of the threads this process runs now, the calling one included.
std::set<pid_t> threadsOfProcess();
// How many of the threads running now were not among `before`.
std::size_t threadsStartedSince(const std::set<pid_t>& before);
// True once none of the threads started since `before` is listed, within a few seconds:
// the kernel lists a joined thread until it has finished exiting, a moment after the join
// that lasts as long as the exiting thread waits for a CPU.
bool threadsStartedSinceHaveEnded(const std::set<pid_t>& before);

} // namespace testservices
