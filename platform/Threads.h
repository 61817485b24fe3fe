#pragma once
// Scheduling of threads of our own.

namespace platform::threads {

// Marks the calling thread as background work (SCHED_BATCH, same niceness): waking it
// never preempts the thread that woke it, so a caller that hands work over goes on at once
// and the work runs when a processor is free. Best effort; any thread.
void markAsBackground();

// Writes of the calling thread past the file-size limit (RLIMIT_FSIZE) fail with EFBIG
// rather than end the whole process through SIGXFSZ. Only the calling thread.
void failWritesPastTheSizeLimit();

} // namespace platform::threads
