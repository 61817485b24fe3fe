// A module inside a bundle of its own, so that a test can look up the bundle of
// loaded code as the plug-in module does.
#include "platform/Bundle.h"

#include <string>

namespace {
const char anchor = 0;
std::string identifier;
} // namespace

extern "C" const char* bundleProbeIdentifier() {
  const std::optional<platform::bundle::LoadedCode> code = platform::bundle::codeAt(&anchor);
  identifier = code && code->bundle ? code->bundle->text("CFBundleIdentifier").value_or("(none)") : "(none)";
  return identifier.c_str();
}
