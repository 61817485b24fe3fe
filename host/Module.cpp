#include "host/Module.h"

#include "host/IdentifierNames.h"
#include "platform/Bundle.h"

#include <dlfcn.h>
#include <system_error>

namespace host {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void refuse(const fs::path& path, const std::string& why) {
  throw ModuleError(path.string() + ": " + why);
}

std::string faultText(platform::bundle::BundleFault fault, const std::string& name) {
  using enum platform::bundle::BundleFault;
  switch (fault) {
  case noInformation: return "not a module bundle (no Contents/Info.plist)";
  case unreadableInformation: return "Contents/Info.plist is not a property list";
  case noExecutableName: return "Contents/Info.plist names no CFBundleExecutable";
  case executableNameNotAFile: return "CFBundleExecutable \"" + name + "\" is not a file name";
  case missingExecutable: return "the bundle's executable " + name + " is missing";
  case executableOutside: return "the bundle's executable " + name + " leads outside it";
  }
  return "cannot be read";
}

// The real path of the bundle's executable: a name with a folder in it, or a link to a
// file elsewhere, would load code from outside the bundle.
fs::path bundleExecutable(const fs::path& folder) {
  platform::bundle::BundleFault fault{};
  const std::optional<platform::bundle::Bundle> bundle = platform::bundle::bundleAt(folder, &fault);
  if (bundle && bundle->executablePath()) {
    return *bundle->executablePath();
  }
  if (bundle) {
    fault = std::get<platform::bundle::BundleFault>(bundle->executable);
  }
  refuse(folder, faultText(fault, bundle ? bundle->text("CFBundleExecutable").value_or("") : ""));
}

template <class Function>
void resolve(void* handle, const fs::path& path, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(handle, name));
  if (!function) {
    dlclose(handle);
    refuse(path, std::string("not a module: the entry point ") + name + " is missing");
  }
}

} // namespace

fs::path moduleExecutable(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (!fs::exists(status)) {
    refuse(path, "no such file or folder");
  }
  if (!fs::is_directory(status)) {
    return fs::absolute(path);
  }
  return bundleExecutable(path);
}

Module::Module(const fs::path& path) : executable_(moduleExecutable(path)) {
  dlerror();
  void* handle = dlopen(executable_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    refuse(path, std::string("cannot be loaded: ") + (why ? why : "unknown reason"));
  }
  resolve(handle, path, "ACFRegisterPlugin", entryPoints_.registerPlugin);
  resolve(handle, path, "ACFRegisterComponent", entryPoints_.registerComponent);
  resolve(handle, path, "ACFGetClassFactory", entryPoints_.getClassFactory);
  resolve(handle, path, "ACFCanUnloadNow", entryPoints_.canUnloadNow);
  resolve(handle, path, "ACFStartup", entryPoints_.startup);
  resolve(handle, path, "ACFShutdown", entryPoints_.shutdown);
  if (const ACFRESULT started = entryPoints_.startup(); ACFFailed(started)) {
    dlclose(handle);
    refuse(path, "ACFStartup failed with " + resultText(started));
  }
  handle_ = handle;
}

Module::~Module() {
  if (handle_) {
    entryPoints_.shutdown();
  }
}

ACFRESULT Module::unload(IACFUnknown* host) {
  if (!handle_) {
    return ACF_OK;
  }
  const ACFRESULT answer = entryPoints_.canUnloadNow(host);
  if (answer != ACF_OK) {
    return answer;
  }
  entryPoints_.shutdown();
  dlclose(handle_);
  handle_ = nullptr;
  return ACF_OK;
}

} // namespace host
