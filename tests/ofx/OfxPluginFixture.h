/*
 * Opens the plug-in binary, looks up its entry points and forwards actions to its first plug-in.
 * The functions at the end build the property sets such actions take as arguments. A test checks
 * the plug-in pointer, gives it a host, and only then sends load, describe, create and render.
 */
#pragma once

// The plug-in loaded as an OpenFX host loads it, with the tests' own host.

#include "OfxTestHost.h"

#include <dlfcn.h>
#include <string>

namespace skrivotest {

// One load of the binary: its entry points, and its one plug-in.
struct LoadedPlugin {
  explicit LoadedPlugin(const char* binary) : library(dlopen(binary, RTLD_NOW | RTLD_LOCAL)) {
    // A failed dlopen or a missing symbol leaves null pointers and throws nothing, so callers
    // check plugin before calling action, which dereferences it unchecked.
    if (library) {
      getPlugin = reinterpret_cast<OfxPlugin* (*)(int)>(dlsym(library, "OfxGetPlugin"));
      setHost = reinterpret_cast<OfxStatus (*)(const OfxHost*)>(dlsym(library, "OfxSetHost"));
      plugin = getPlugin ? getPlugin(0) : nullptr;
    }
  }
  ~LoadedPlugin() {
    if (library) {
      dlclose(library);
    }
  }
  // The destructor closes the library, so a copy would close the same handle twice.
  LoadedPlugin(const LoadedPlugin&) = delete;
  LoadedPlugin& operator=(const LoadedPlugin&) = delete;

  OfxStatus action(const char* name, void* handle = nullptr, TestProperties* in = nullptr,
                   TestProperties* out = nullptr) const {
    return plugin->mainEntry(name, handle, in ? in->handle() : nullptr, out ? out->handle() : nullptr);
  }
  OfxStatus action(const char* name, TestEffect& effect, TestProperties* in = nullptr) const {
    return action(name, effect.handle(), in);
  }

  void* library;
  OfxPlugin* (*getPlugin)(int) = nullptr;
  OfxStatus (*setHost)(const OfxHost*) = nullptr;
  OfxPlugin* plugin = nullptr;
};

// The arguments of a describe-in-context or a render.
inline TestProperties contextArguments(const std::string& context) {
  TestProperties arguments;
  arguments.set(kOfxImageEffectPropContext, {context});
  return arguments;
}

// The window excludes its upper edges: {0, 0, 4, 3} asks for 4 by 3 pixels.
inline TestProperties renderArguments(OfxTime time, OfxRectI window, const char* field = kOfxImageFieldNone) {
  TestProperties arguments;
  arguments.set(kOfxPropTime, {time});
  arguments.set(kOfxImageEffectPropFieldToRender, {std::string(field)});
  arguments.set(kOfxImageEffectPropRenderWindow, {window.x1, window.y1, window.x2, window.y2});
  arguments.set(kOfxImageEffectPropRenderScale, {1.0, 1.0});
  arguments.set(kOfxImageEffectPropSequentialRenderStatus, {0});
  arguments.set(kOfxImageEffectPropInteractiveRenderStatus, {1});
  return arguments;
}

} // namespace skrivotest
