#pragma once

#include "host/ofxhost/Binary.h"

#include <memory>
#include <optional>
#include <string>

namespace host::ofxhost {

// A plug-in found for a command: the loaded binary that holds it, and its OfxPlugin.
struct FoundPlugin {
  std::unique_ptr<Binary> binary;
  OfxPlugin* plugin = nullptr;
};

// The image effect `identifier` (or the first image effect) in `bundle`, or, with no bundle,
// in the first bundle on the search path that has it. Throws HostError when there is none.
FoundPlugin findPlugin(OfxHost* host, const std::optional<std::string>& bundle,
                       const std::optional<std::string>& identifier);

} // namespace host::ofxhost
