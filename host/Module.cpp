#include "host/Module.h"

#include "host/IdentifierNames.h"
#include "platform/PropertyList.h"

#include <dlfcn.h>
#include <system_error>

namespace host {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void refuse(const fs::path& path, const std::string& why) {
  throw ModuleError(path.string() + ": " + why);
}

std::string bundleExecutableName(const fs::path& bundle) {
  const fs::path infoPath = bundle / "Contents" / "Info.plist";
  std::error_code error;
  if (!fs::is_regular_file(infoPath, error)) {
    refuse(bundle, "not a module bundle (no Contents/Info.plist)");
  }
  const auto info = platform::plist::readFile(infoPath);
  if (!info) {
    refuse(bundle, "Contents/Info.plist is not a property list");
  }
  const platform::plist::Value* executable = info->find("CFBundleExecutable");
  if (!executable || !executable->string() || executable->string()->empty()) {
    refuse(bundle, "Contents/Info.plist names no CFBundleExecutable");
  }
  const std::string& name = *executable->string();
  // The executable lives in the bundle; a name with a folder in it would lead out.
  if (name.find('/') != std::string::npos || name == "." || name == "..") {
    refuse(bundle, "CFBundleExecutable \"" + name + "\" is not a file name");
  }
  return name;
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
  const fs::path executable = path / "Contents" / "Linux" / bundleExecutableName(path);
  if (!fs::is_regular_file(executable, error)) {
    refuse(path, "the bundle's executable " + executable.string() + " is missing");
  }
  return fs::absolute(executable);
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
