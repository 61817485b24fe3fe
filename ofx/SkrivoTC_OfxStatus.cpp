#include "ofx/SkrivoTC_OfxStatus.h"

#include "platform/SystemLog.h"

#include <string>

namespace skrivo {

const char* OfxFailure::what() const noexcept { return "the host answered a failure"; }

void logActionFailure(const char* action, const char* what) noexcept {
  try {
    platform::systemlog::systemLog(std::string("Skrivo Timecode: ") + (action ? action : "(no action)") + ": " + what);
  } catch (...) {
    // Nothing is left to tell it with.
  }
}

} // namespace skrivo
