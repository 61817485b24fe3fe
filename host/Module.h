#pragma once

#include "acf/ACFInterfaces.h"

#include <filesystem>
#include <stdexcept>
#include <string>

namespace host {

// Why a module could not be opened: not a bundle, not a library, a missing
// entry point or a failed start-up. The message names the path and the cause.
class ModuleError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The six functions a module exports.
struct EntryPoints {
  ACFRegisterPluginFn registerPlugin = nullptr;
  ACFRegisterComponentFn registerComponent = nullptr;
  ACFGetClassFactoryFn getClassFactory = nullptr;
  ACFCanUnloadNowFn canUnloadNow = nullptr;
  ACFStartupFn startup = nullptr;
  ACFShutdownFn shutdown = nullptr;
};

// The library inside a module bundle `Name.avx/Contents/Linux/<CFBundleExecutable>`,
// or `path` itself when it is a file. Throws ModuleError for a folder that is no bundle.
// Public surface of the host library, so that a bundle's rules are checked without loading it.
std::filesystem::path moduleExecutable(const std::filesystem::path& path);

// A module loaded and started: dlopen, the six entry points resolved by name,
// ACFStartup called. unload() asks ACFCanUnloadNow, then calls ACFShutdown and
// dlcloses. A module that was never unloaded is shut down by the destructor but
// stays mapped, since objects it made may still be alive.
class Module {
public:
  // Throws ModuleError.
  explicit Module(const std::filesystem::path& path);
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  const EntryPoints& entryPoints() const { return entryPoints_; }
  const std::filesystem::path& executable() const { return executable_; }
  bool loaded() const { return handle_ != nullptr; }

  // ACFCanUnloadNow's answer; only on ACF_OK are ACFShutdown and dlclose done.
  ACFRESULT unload(IACFUnknown* host);

private:
  std::filesystem::path executable_;
  void* handle_ = nullptr;
  EntryPoints entryPoints_;
};

} // namespace host
