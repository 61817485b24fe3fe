#include "platform/CodeBundle.h"

#include "platform/BundleInfo.h"

#include <dlfcn.h>
#include <filesystem>
#include <link.h>
#include <system_error>

namespace platform {
namespace {

namespace fs = std::filesystem;

// The file of the loaded object that holds `address`; the main program has no name in
// the link map, so its file is asked for through /proc.
std::optional<fs::path> objectFile(const void* address) {
  Dl_info info{};
  link_map* map = nullptr;
  if (dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 || !map) {
    return std::nullopt;
  }
  std::error_code error;
  const fs::path file = map->l_name && map->l_name[0] ? fs::path(map->l_name) : fs::read_symlink("/proc/self/exe", error);
  if (error) {
    return std::nullopt;
  }
  const fs::path canonical = fs::weakly_canonical(file, error);
  return error ? file : canonical;
}

// Contents/ of the bundle when `executable` lies in its Contents/Linux/.
std::optional<fs::path> bundleContents(const fs::path& executable) {
  const fs::path folder = executable.parent_path();
  if (folder.filename() != "Linux" || folder.parent_path().filename() != "Contents") {
    return std::nullopt;
  }
  return folder.parent_path();
}

std::optional<std::string> bundleVersion(const fs::path& contents) {
  const auto info = bundleInfoAt(contents.parent_path());
  const plist::Value* version = info ? info->find("CFBundleVersion") : nullptr;
  if (!version || !version->string()) {
    return std::nullopt;
  }
  return *version->string();
}

} // namespace

std::optional<CodeBundle> bundleHolding(const void* address) {
  auto file = objectFile(address);
  if (!file) {
    return std::nullopt;
  }
  if (!bundleContents(*file)) {
    // Outside a bundle the code belongs to the main program's.
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (!error) {
      file = program;
    }
  }
  CodeBundle bundle{file->string(), std::nullopt};
  if (const auto contents = bundleContents(*file)) {
    bundle.version = bundleVersion(*contents);
  }
  return bundle;
}

} // namespace platform
