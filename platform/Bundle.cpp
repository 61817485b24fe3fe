#include "platform/Bundle.h"

#include <algorithm>
#include <cmath>
#include <dlfcn.h>
#include <limits>
#include <link.h>
#include <system_error>

namespace platform::bundle {
namespace {

namespace fs = std::filesystem;

// The bundle folder Name.ext when `file` lies in its Contents/Linux/.
std::optional<fs::path> bundleFolderOf(const fs::path& file) {
  const fs::path folder = file.parent_path();
  if (folder.filename() != "Linux" || folder.parent_path().filename() != "Contents") {
    return std::nullopt;
  }
  return folder.parent_path().parent_path();
}

bool liesIn(const fs::path& file, const fs::path& folder) {
  const auto [inFolder, inFile] = std::mismatch(folder.begin(), folder.end(), file.begin(), file.end());
  return inFolder == folder.end() && inFile != file.end();
}

std::variant<fs::path, BundleFault> executableOf(const fs::path& folder, const plist::Value& info) {
  const plist::Value* entry = info.find("CFBundleExecutable");
  const std::string* name = entry ? entry->string() : nullptr;
  if (!name || name->empty()) {
    return BundleFault::noExecutableName;
  }
  if (name->find('/') != std::string::npos || *name == "." || *name == "..") {
    return BundleFault::executableNameNotAFile;
  }
  std::error_code error;
  const fs::path file = fs::canonical(folder / "Contents" / "Linux" / *name, error);
  if (error || !fs::is_regular_file(file, error)) {
    return BundleFault::missingExecutable;
  }
  // A link may lead anywhere; only a file of the bundle's own is its executable.
  const fs::path realFolder = fs::canonical(folder, error);
  if (error || !liesIn(file, realFolder)) {
    return BundleFault::executableOutside;
  }
  return file;
}

// The main program's file, read once: it does not change while the process runs.
const fs::path& programFile() {
  static const fs::path program = [] {
    std::error_code error;
    return fs::read_symlink("/proc/self/exe", error);
  }();
  return program;
}

// The real path of the loaded object that holds `address`; the main program has no name
// in the link map.
std::optional<fs::path> objectFile(const void* address) {
  Dl_info object{};
  link_map* map = nullptr;
  if (dladdr1(address, &object, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 || !map) {
    return std::nullopt;
  }
  const fs::path file = map->l_name && map->l_name[0] ? fs::path(map->l_name) : programFile();
  std::error_code error;
  const fs::path canonical = fs::weakly_canonical(file, error);
  return error ? file : canonical;
}

int64_t leadingWholeNumber(std::string_view text) {
  std::size_t i = 0;
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (i < text.size() && isSpace(text[i])) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  constexpr int64_t limit = std::numeric_limits<int64_t>::max();
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int digit = text[i] - '0';
    value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
  }
  return negative ? -value : value;
}

int64_t leadingWholeNumber(double number) {
  if (std::isnan(number)) {
    return 0;
  }
  const double whole = std::trunc(number);
  if (whole >= 9.2e18) {
    return std::numeric_limits<int64_t>::max();
  }
  if (whole <= -9.2e18) {
    return std::numeric_limits<int64_t>::min();
  }
  return static_cast<int64_t>(whole);
}

} // namespace

std::optional<std::string> Bundle::text(std::string_view key) const {
  const plist::Value* value = info.find(key);
  return value && value->string() ? std::optional(*value->string()) : std::nullopt;
}

std::optional<Bundle> bundleAt(const fs::path& folder, BundleFault* fault) {
  std::error_code error;
  const fs::path file = folder / "Contents" / "Info.plist";
  std::optional<plist::Value> info = fs::is_regular_file(file, error) ? plist::readFile(file) : std::nullopt;
  if (!info || !info->dictionary()) {
    if (fault) {
      *fault = fs::exists(file, error) ? BundleFault::unreadableInformation : BundleFault::noInformation;
    }
    return std::nullopt;
  }
  Bundle bundle{.folder = folder, .info = std::move(*info), .executable = BundleFault::noExecutableName};
  bundle.executable = executableOf(folder, bundle.info);
  return bundle;
}

std::optional<LoadedCode> codeAt(const void* address) {
  std::optional<fs::path> file = objectFile(address);
  if (!file) {
    return std::nullopt;
  }
  std::optional<fs::path> folder = bundleFolderOf(*file);
  if (!folder) {
    // Outside a bundle the code belongs to the main program's.
    file = programFile().empty() ? *file : programFile();
    folder = bundleFolderOf(*file);
  }
  return LoadedCode{.file = *file, .bundle = folder ? bundleAt(*folder) : std::nullopt};
}

int64_t versionNumber(const plist::Value* version) {
  if (!version) {
    return 0;
  }
  if (const std::string* text = version->string()) {
    return leadingWholeNumber(*text);
  }
  if (const int64_t* integer = version->integer()) {
    return *integer;
  }
  if (const double* real = version->real()) {
    return leadingWholeNumber(*real);
  }
  return 0;
}

} // namespace platform::bundle
