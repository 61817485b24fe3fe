#pragma once
// Scheduling of threads of our own.

#include <atomic>
#include <cstdint>
#include <string>

namespace platform::threads {

// Marks the calling thread as background work (SCHED_BATCH, same niceness): waking it
// never preempts the thread that woke it, so a caller that hands work over goes on at once
// and the work runs when a processor is free. Best effort; any thread.
void markAsBackground();

// Names the calling thread for debuggers and `top -H`. Linux keeps at most 15 bytes; a
// longer name leaves the thread as it was. Best effort.
void setCurrentThreadName(const char* name);

// Runs the calling thread first-in first-out at `priority`, as JACK's own threads run.
// Returns the system's reason when it refuses (no right to real-time scheduling), else empty.
std::string runAsRealtime(int priority);

// Writes of the calling thread past the file-size limit (RLIMIT_FSIZE) fail with EFBIG
// rather than end the whole process through SIGXFSZ. Only the calling thread.
void failWritesPastTheSizeLimit();

// Blocks the calling thread while `word` holds `value`, with no timer; may also return
// early, so callers look at the word again. A private futex: the cheapest sleep to wake.
void sleepWhile(const std::atomic<std::uint32_t>& word, std::uint32_t value);

// Wakes one thread sleeping on `word`, after the word has been changed.
void wakeOne(std::atomic<std::uint32_t>& word);

} // namespace platform::threads
