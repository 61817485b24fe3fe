/*
 * Takes an OpenFX plug-in from load to unload and sends it actions through its single entry point.
 * Construction checks it, gives it the host and loads it; descriptors are made on first request
 * and kept until destruction. Actions go through call, which returns the status, or require, which
 * throws on an unaccepted one.
 */
#include "host/ofxhost/Plugin.h"

#include <algorithm>
#include <cstring>

namespace host::ofxhost {

// The version must match exactly, and null API names or entry points are refused before they are
// used.
bool isImageEffect(const OfxPlugin& plugin) {
  return plugin.pluginApi && std::strcmp(plugin.pluginApi, kOfxImageEffectPluginApi) == 0 &&
         plugin.apiVersion == kOfxImageEffectPluginApiVersion && plugin.mainEntry;
}

Plugin::Plugin(Host& host, OfxPlugin& plugin, const std::filesystem::path& bundle)
    : host_(host), plugin_(plugin), bundle_(bundle) {
  const std::string identifier = plugin.pluginIdentifier ? plugin.pluginIdentifier : "(no identifier)";
  if (!isImageEffect(plugin)) {
    throw HostError(identifier + ": not an image effect of API " + kOfxImageEffectPluginApi + " version " +
                    std::to_string(kOfxImageEffectPluginApiVersion));
  }
  if (plugin.setHost) {
    plugin.setHost(host.ofxHost());
  }
  // The host is set first, so the plug-in has it during load. If load throws, the destructor never
  // runs and no unload is sent.
  require(kOfxActionLoad, nullptr);
  loaded_ = true;
}

Plugin::~Plugin() {
  // Instances and descriptors go before the unload.
  contextDescriptors_.clear();
  descriptor_.reset();
  if (loaded_) {
    call(kOfxActionUnload, nullptr);
  }
}

OfxStatus Plugin::call(const char* action, const void* handle, PropertySet* inArgs, PropertySet* outArgs) const {
  return plugin_.mainEntry(action, handle, inArgs ? inArgs->handle() : nullptr, outArgs ? outArgs->handle() : nullptr);
}

OfxStatus Plugin::require(const char* action, const void* handle, PropertySet* inArgs, PropertySet* outArgs,
                          std::initializer_list<OfxStatus> accepted) const {
  const OfxStatus status = call(action, handle, inArgs, outArgs);
  if (std::find(accepted.begin(), accepted.end(), status) == accepted.end()) {
    throw HostError(std::string(action) + " failed with " + statusText(status));
  }
  return status;
}

Effect& Plugin::describe() {
  if (!descriptor_) {
    auto descriptor = std::make_unique<Effect>();
    descriptor->properties().setString(kOfxPluginPropFilePath, bundle_.string());
    require(kOfxActionDescribe, descriptor->handle());
    // Stored only after the action succeeded, so a failed describe is tried again on the next
    // call.
    descriptor_ = std::move(descriptor);
  }
  return *descriptor_;
}

std::vector<std::string> Plugin::contexts() { return describe().properties().strings(kOfxImageEffectPropSupportedContexts); }

Effect& Plugin::describeInContext(const std::string& context) {
  // A failure below leaves an empty entry, which the test treats as not yet described.
  auto& found = contextDescriptors_[context];
  if (!found) {
    auto descriptor = std::make_unique<Effect>(describe(), Effect::Kind::descriptor);
    PropertySet inArgs;
    inArgs.setString(kOfxImageEffectPropContext, context);
    require(kOfxImageEffectActionDescribeInContext, descriptor->handle(), &inArgs);
    found = std::move(descriptor);
  }
  return *found;
}

} // namespace host::ofxhost
