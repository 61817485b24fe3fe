#pragma once

#include <optional>
#include <string>

namespace platform {

// The bundle whose executable holds some code: the folder Name.ext/Contents/ with
// Info.plist and the executable in Contents/Linux/. Code outside any bundle belongs to
// the main program's bundle, whose executable is the running program.
struct CodeBundle {
  std::string executablePath;
  // "CFBundleVersion" of the bundle's Info.plist, when it has one.
  std::optional<std::string> version;
};

// The bundle holding the code at `address` (a function of the caller's); none when the
// address lies in no loaded object.
std::optional<CodeBundle> bundleHolding(const void* address);

} // namespace platform
