#pragma once

#include "platform/PropertyList.h"

#include <filesystem>
#include <optional>

namespace platform {

// The information dictionary (Contents/Info.plist) of the bundle at `bundle`, a folder
// Name.ext; none when it cannot be read or is no dictionary.
std::optional<plist::Value> bundleInfoAt(const std::filesystem::path& bundle);

// The information dictionary of the bundle whose executable, Contents/Linux/<name>,
// holds the code or data at `address`; none when that object lies in no bundle.
std::optional<plist::Value> bundleInfoHolding(const void* address);

} // namespace platform
