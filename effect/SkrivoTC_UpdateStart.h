#pragma once

// The update check as a front end starts it: once per load of the library,
// however often the host initialises it, and ended before the library goes.

namespace skrivo {

// Starts the check in the background on the first call and returns at once.
void startUpdateCheckOnce();

// Ends a running check, so that no thread of the library is left.
void stopUpdateCheck();

} // namespace skrivo
