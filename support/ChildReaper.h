#pragma once

#include <optional>

namespace kz {

// Reaps the child of `pidDescriptor` (a pidfd) if it has ended and gives its termination
// status: the exit code, or the number of the signal that ended it; -1 when it cannot be
// waited for. None while it runs.
std::optional<int> reapIfEnded(int pidDescriptor);

// Takes over `pidDescriptor`, a pidfd of a child of this process that has not been
// reaped, and reaps the child once it ends. One thread serves every such child; the
// process-wide object that owns it stops and joins it at exit, and children still
// running then pass to init with the end of the process.
void reapInBackground(int pidDescriptor);

} // namespace kz
