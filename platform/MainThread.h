#pragma once

#include <functional>
#include <stop_token>

namespace platform::mainthread {

// Runs `operation` on the host's main thread and waits until it has finished.
// It runs on the calling thread instead when the host serves no main-thread
// requests or when the caller is the main thread (the process's initial thread).
// Returns false, without running it, when `stop` is requested before it starts.
bool runOnMainThreadAndWait(std::function<void()> operation, std::stop_token stop = {});

// True on the process's initial thread.
bool isMainThread();

} // namespace platform::mainthread
