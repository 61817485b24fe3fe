#pragma once

#include "platform/Plist.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <variant>

namespace platform::bundle {

// What keeps a folder from being a bundle, or a bundle from having an executable.
enum class BundleFault {
  noInformation,          // no Contents/Info.plist
  unreadableInformation,  // Info.plist is no property list, or no dictionary
  noExecutableName,       // CFBundleExecutable is absent, empty or no text
  executableNameNotAFile, // the name holds a folder, or is "." or ".."
  missingExecutable,      // no regular file of that name in Contents/Linux
  executableOutside,      // the file's real path (through links) lies outside the bundle
};

// A bundle: a folder Name.ext holding Contents/Info.plist, with its executables in
// Contents/Linux/.
struct Bundle {
  std::filesystem::path folder;
  // The information dictionary.
  plist::Value info;
  // The real path of the executable that the information names, which lies inside the
  // bundle; otherwise why there is none.
  std::variant<std::filesystem::path, BundleFault> executable;

  const std::filesystem::path* executablePath() const { return std::get_if<std::filesystem::path>(&executable); }
  // The text under `key` of the information dictionary.
  std::optional<std::string> text(std::string_view key) const;
};

// The bundle at `folder`; none when its information cannot be read, with `fault` set
// to why when given.
std::optional<Bundle> bundleAt(const std::filesystem::path& folder, BundleFault* fault = nullptr);

// Where some loaded code lives.
struct LoadedCode {
  // The real path of the object file that holds the code; for code outside any bundle,
  // the main program's.
  std::filesystem::path file;
  // The bundle whose Contents/Linux/ holds `file`.
  std::optional<Bundle> bundle;
};

// The code at `address` (a function or object of the caller's); none when the address
// lies in no loaded object.
std::optional<LoadedCode> codeAt(const void* address);

// The number a version compares by, from a property-list value: text by its leading
// whole number (white space skipped, an optional sign, then digits up to the first
// other character, saturating: "1.2.3" gives 1, "12b" 12, "b12" 0), an integer as it
// is, a real by its whole part; anything else, or none, 0.
int64_t versionNumber(const plist::Value* version);

} // namespace platform::bundle
