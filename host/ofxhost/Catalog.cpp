/*
 * Picks one image effect plug-in, from a named bundle or from the search path, and returns it with
 * the Binary that keeps it loaded. A named bundle that fails to load reports its own error,
 * whereas on the search path the next bundle is tried.
 */
#include "host/ofxhost/Catalog.h"

#include "host/ofxhost/Host.h"
#include "host/ofxhost/Plugin.h"

namespace host::ofxhost {
namespace {

OfxPlugin* pluginIn(const Binary& binary, const std::optional<std::string>& identifier) {
  for (OfxPlugin* plugin : binary.plugins()) {
    // The identifier may be null in the plug-in's struct, so it is tested before the comparison.
    if (isImageEffect(*plugin) && (!identifier || (plugin->pluginIdentifier && *identifier == plugin->pluginIdentifier))) {
      return plugin;
    }
  }
  return nullptr;
}

} // namespace

FoundPlugin findPlugin(OfxHost* host, const std::optional<std::string>& bundle,
                       const std::optional<std::string>& identifier) {
  if (bundle) {
    FoundPlugin found{std::make_unique<Binary>(*bundle, host)};
    found.plugin = pluginIn(*found.binary, identifier);
    if (!found.plugin) {
      throw HostError(*bundle + ": no image effect plug-in" + (identifier ? " " + *identifier : std::string()));
    }
    return found;
  }
  for (const std::filesystem::path& path : bundlesOnSearchPath()) {
    try {
      FoundPlugin found{std::make_unique<Binary>(path, host)};
      // Without a match, found goes out of scope and unloads this binary before the next one is
      // tried.
      if ((found.plugin = pluginIn(*found.binary, identifier))) {
        return found;
      }
    } catch (const HostError&) {
      // A bundle that does not load is skipped, as hosts skip it.
    }
  }
  throw HostError("no plug-in " + identifier.value_or("") + " in OFX_PLUGIN_PATH or /usr/OFX/Plugins");
}

} // namespace host::ofxhost
