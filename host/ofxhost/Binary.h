#pragma once

#include "ofx/api/OfxCore.h"

#include <filesystem>
#include <string>
#include <vector>

namespace host::ofxhost {

// The binary of a bundle NAME.ofx.bundle: Contents/Linux-x86-64/NAME.ofx, or the path itself
// when it is a file. Throws HostError when there is none.
std::filesystem::path binaryOf(const std::filesystem::path& bundleOrBinary);

// The bundles in the folders a host searches: each of OFX_PLUGIN_PATH (separated by ':'),
// then /usr/OFX/Plugins, and the folders below them; each bundle once, in that order.
std::vector<std::filesystem::path> bundlesOnSearchPath();

// One plug-in binary, loaded while this lives; its OfxSetHost called when it has one.
class Binary {
public:
  // Throws HostError when it cannot be loaded, lacks OfxGetNumberOfPlugins or OfxGetPlugin,
  // or its OfxSetHost refuses the host.
  Binary(const std::filesystem::path& bundleOrBinary, OfxHost* host);
  ~Binary();
  Binary(const Binary&) = delete;
  Binary& operator=(const Binary&) = delete;

  const std::filesystem::path& bundle() const { return bundle_; }
  const std::filesystem::path& path() const { return path_; }
  const std::vector<OfxPlugin*>& plugins() const { return plugins_; }

private:
  std::filesystem::path bundle_;
  std::filesystem::path path_;
  void* library_ = nullptr;
  std::vector<OfxPlugin*> plugins_;
};

} // namespace host::ofxhost
