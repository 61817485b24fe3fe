#pragma once

#include <stop_token>
#include <string>

namespace platform::opener {

// Has the desktop open `address` with its default handler (xdg-open, no shell) and
// waits until the opener has handed it on. Whether that succeeds is not reported.
// When `stop` is requested the opener is ended; what it already started stays.
void openAddress(const std::string& address, std::stop_token stop = {});

} // namespace platform::opener
