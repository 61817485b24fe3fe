#include "platform/AddressOpener.h"

#include "platform/SpawnedProcess.h"

#include <chrono>

namespace platform {
namespace {

// xdg-open usually hands the address on at once, but in some desktops it runs the
// browser itself until that is closed; past this the opener is ended and the browser
// it started stays.
constexpr std::chrono::seconds handOverLimit{5};

} // namespace

void openAddress(const std::string& address, std::stop_token stop) {
  const std::optional<std::string> opener = findProgram("xdg-open");
  if (!opener) {
    return;
  }
  if (std::optional<SpawnedProcess> process = SpawnedProcess::start(*opener, {address})) {
    process->wait(stop, handOverLimit);
  }
}

} // namespace platform
