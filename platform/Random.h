#pragma once
// Random bytes from the kernel (getrandom), for names and identifiers nobody may guess.
// Any thread.
#include <cstddef>
#include <span>

namespace platform::random {

// Fills `bytes` whole; false when the kernel keeps refusing (a few interrupted or
// not-yet-ready attempts are retried, then it gives up rather than spin).
bool fill(std::span<unsigned char> bytes);

} // namespace platform::random
