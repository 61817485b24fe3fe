/*
 * Finds plug-in bundles on disk and loads their binaries with dlopen. The search gathers paths
 * only; constructing a Binary resolves one path to a file through binaryOf, loads it, hands over
 * the host and then collects the OfxPlugin pointers. Those pointers come from the loaded library,
 * so they are usable only while their Binary exists. A folder that cannot be opened during the
 * search just yields no bundles, while a bad path or a failed load becomes a HostError.
 */
#include "host/ofxhost/Binary.h"

#include "host/ofxhost/Host.h"

#include <cstdlib>
#include <dlfcn.h>
#include <set>
#include <system_error>

namespace host::ofxhost {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBundleSuffix = ".ofx.bundle";
constexpr const char* kArchitectureFolder = "Linux-x86-64";
constexpr const char* kSystemFolder = "/usr/OFX/Plugins";

bool isBundleName(const fs::path& path) { return path.filename().string().ends_with(kBundleSuffix); }

void collectBundles(const fs::path& folder, std::vector<fs::path>& found, std::set<fs::path>& seen) {
  std::error_code error;
  for (fs::recursive_directory_iterator entry(folder, fs::directory_options::skip_permission_denied, error), end;
       !error && entry != end; entry.increment(error)) {
    if (entry->is_directory(error) && isBundleName(entry->path())) {
      // The canonical path serves only for comparison, so a bundle reached twice, say through a
      // symbolic link, is kept once under the path met first.
      if (seen.insert(fs::weakly_canonical(entry->path(), error)).second) {
        found.push_back(entry->path());
      }
      // A bundle is a leaf of the search: its Contents folder is not walked.
      entry.disable_recursion_pending();
    }
  }
}

template <class Function>
Function symbol(void* library, const char* name) {
  return reinterpret_cast<Function>(dlsym(library, name));
}

} // namespace

fs::path binaryOf(const fs::path& path) {
  std::error_code error;
  if (fs::is_regular_file(path, error)) {
    return path;
  }
  if (!fs::is_directory(path, error)) {
    throw HostError(path.string() + ": no such file or folder");
  }
  std::string name = path.filename().string();
  // A trailing slash leaves filename() empty, so for "/x/Blur.ofx.bundle/" the name comes from the
  // parent path.
  if (name.empty()) {
    name = path.parent_path().filename().string();
  }
  if (!name.ends_with(kBundleSuffix)) {
    throw HostError(path.string() + ": not a plug-in bundle (its name does not end in .ofx.bundle)");
  }
  // "Blur.ofx.bundle" has 15 characters and the suffix 11, which leaves the 4 of "Blur".
  const std::string stem = name.substr(0, name.size() - std::string_view(kBundleSuffix).size());
  const fs::path binary = path / "Contents" / kArchitectureFolder / (stem + ".ofx");
  if (!fs::is_regular_file(binary, error)) {
    throw HostError(path.string() + ": the bundle has no binary Contents/" + kArchitectureFolder + "/" + stem + ".ofx");
  }
  return binary;
}

std::vector<fs::path> bundlesOnSearchPath() {
  std::vector<fs::path> folders;
  if (const char* searchPath = std::getenv("OFX_PLUGIN_PATH")) {
    const std::string text = searchPath;
    for (std::size_t start = 0, end; start <= text.size(); start = end + 1) {
      // find gives npos after the last ':', and min turns that into the end of the text. "/a::/b"
      // yields "/a", then an empty piece that is skipped, then "/b".
      end = std::min(text.find(':', start), text.size());
      if (end > start) {
        folders.emplace_back(text.substr(start, end - start));
      }
    }
  }
  folders.emplace_back(kSystemFolder);
  std::vector<fs::path> found;
  std::set<fs::path> seen;
  for (const fs::path& folder : folders) {
    if (isBundleName(folder)) {
      std::error_code error;
      if (fs::is_directory(folder, error) && seen.insert(fs::weakly_canonical(folder, error)).second) {
        found.push_back(folder);
      }
    } else {
      collectBundles(folder, found, seen);
    }
  }
  return found;
}

Binary::Binary(const fs::path& bundleOrBinary, OfxHost* host) : bundle_(bundleOrBinary), path_(binaryOf(bundleOrBinary)) {
  // RTLD_NOW makes unresolved symbols fail here, not at a later call into the plug-in; RTLD_LOCAL
  // keeps one binary's symbols from serving others loaded later.
  library_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library_) {
    const char* why = dlerror();
    throw HostError(path_.string() + ": cannot be loaded: " + (why ? why : "unknown error"));
  }
  try {
    const auto setHost = symbol<OfxStatus (*)(const OfxHost*)>(library_, "OfxSetHost");
    const auto count = symbol<int (*)()>(library_, "OfxGetNumberOfPlugins");
    const auto plugin = symbol<OfxPlugin* (*)(int)>(library_, "OfxGetPlugin");
    if (!count || !plugin) {
      throw HostError(path_.string() + ": not an OpenFX plug-in binary (OfxGetNumberOfPlugins or OfxGetPlugin missing)");
    }
    // OfxSetHost comes before anything else; kOfxStatFailed from it means: skip this binary.
    if (setHost) {
      if (const OfxStatus status = setHost(host); status != kOfxStatOK) {
        throw HostError(path_.string() + ": OfxSetHost answered " + statusText(status));
      }
    }
    const int plugins = count();
    for (int nth = 0; nth < plugins; ++nth) {
      // Null entries are dropped, so plugins() can be shorter than the count the binary reported.
      if (OfxPlugin* found = plugin(nth)) {
        plugins_.push_back(found);
      }
    }
  } catch (...) {
    // The destructor does not run when the constructor throws, so the library has to be closed
    // here.
    dlclose(library_);
    throw;
  }
}

Binary::~Binary() { dlclose(library_); }

} // namespace host::ofxhost
