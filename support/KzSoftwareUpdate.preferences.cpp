// The shared preference apart from the launcher, so that the plug-in module reads it
// without taking in the process runners.
#include "support/KzSoftwareUpdate.h"

#include "platform/Plist.h"
#include "support/KzLocalPaths.h"

bool KzSoftwareUpdate::checksAtStartup() {
  using platform::plist::Value;
  const KzLocalPaths::Path file =
      KzLocalPaths::join(KzLocalPaths::prefsDirectory(true), "com.orvanta.global.plist");
  const std::optional<Value> preferences = file ? platform::plist::readFile(*file) : std::nullopt;
  const Value* check = preferences ? preferences->find("SUCheckAtStartup") : nullptr;
  if (!check) {
    return true;
  }
  return !((check->boolean() && !*check->boolean()) || (check->integer() && *check->integer() == 0) ||
           (check->real() && *check->real() == 0));
}
