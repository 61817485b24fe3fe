#include "platform/Opener.h"

#include "platform/Process.h"

#include <chrono>

namespace platform::opener {
namespace {

// xdg-open usually hands the address on at once, but in some desktops it runs the
// browser itself until that is closed; past this the opener is ended and the browser
// it started stays.
constexpr std::chrono::seconds handOverLimit{5};

} // namespace

void openAddress(const std::string& address, std::stop_token stop) {
  const std::optional<std::string> opener = process::findProgram("xdg-open");
  if (!opener) {
    return;
  }
  try {
    // Past the limit or on a stop the opener is ended as it goes.
    process::Process::start({.path = *opener,
                             .arguments = {address},
                             .input = process::Stream::nullDevice,
                             .output = process::Stream::nullDevice,
                             .error = process::Stream::nullDevice})
        .wait(stop, handOverLimit);
  } catch (const std::exception&) {
    // Without an opener that starts the address stays unopened, as when there is none.
  }
}

} // namespace platform::opener
