#pragma once
// Scheduling of threads of our own.

namespace platform::threads {

// Marks the calling thread as background work (SCHED_BATCH, same niceness): waking it
// never preempts the thread that woke it, so a caller that hands work over goes on at once
// and the work runs when a processor is free. Best effort; any thread.
void markAsBackground();

} // namespace platform::threads
