#include "platform/BundleInfo.h"

#include <dlfcn.h>

namespace platform {

std::optional<plist::Value> bundleInfoAt(const std::filesystem::path& bundle) {
  std::optional<plist::Value> info = plist::readFile(bundle / "Contents" / "Info.plist");
  if (!info || !info->dictionary()) {
    return std::nullopt;
  }
  return info;
}

std::optional<plist::Value> bundleInfoHolding(const void* address) {
  Dl_info object{};
  if (dladdr(address, &object) == 0 || !object.dli_fname) {
    return std::nullopt;
  }
  const std::filesystem::path executableFolder = std::filesystem::path(object.dli_fname).parent_path();
  const std::filesystem::path contents = executableFolder.parent_path();
  if (executableFolder.filename() != "Linux" || contents.filename() != "Contents") {
    return std::nullopt;
  }
  return bundleInfoAt(contents.parent_path());
}

} // namespace platform
