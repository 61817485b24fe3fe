#pragma once

// Main-thread requests from a module to its host. A host that serves them exports
// these two functions from its executable; a module looks them up at run time
// (dlsym with RTLD_DEFAULT) and, with none found, runs the work itself.

#include <cstdint>

extern "C" {

typedef void (*ACFMainThreadTask)(void* context);

// Queues `task(context)` to run once on the host's main thread. Returns a
// non-zero ticket, or 0 when the host cannot take it.
typedef uint64_t (*ACFHostPostToMainThreadFn)(ACFMainThreadTask task, void* context);

// Withdraws a queued task. Returns 1 when it had not started and never will;
// 0 when it has already run, or was running and has now finished.
typedef int (*ACFHostWithdrawFromMainThreadFn)(uint64_t ticket);

} // extern "C"

#define ACF_HOST_POST_TO_MAIN_THREAD "ACFHostPostToMainThread"
#define ACF_HOST_WITHDRAW_FROM_MAIN_THREAD "ACFHostWithdrawFromMainThread"
