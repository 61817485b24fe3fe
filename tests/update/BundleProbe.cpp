// A module inside a bundle of its own, so that a test can look up the bundle of
// loaded code as the plug-in module does.
#include "platform/BundleInfo.h"

#include <string>

namespace {
const char anchor = 0;
std::string identifier;
} // namespace

extern "C" const char* bundleProbeIdentifier() {
  const std::optional<platform::plist::Value> info = platform::bundleInfoHolding(&anchor);
  const platform::plist::Value* value = info ? info->find("CFBundleIdentifier") : nullptr;
  identifier = value && value->string() ? *value->string() : "(none)";
  return identifier.c_str();
}
