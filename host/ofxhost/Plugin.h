#pragma once

#include "host/ofxhost/Effect.h"
#include "host/ofxhost/Host.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace host::ofxhost {

// One image effect plug-in of a loaded binary, from its load action to its unload action,
// which the destructor sends. Calls come from one thread, but for the renders.
class Plugin {
public:
  // Sends kOfxActionLoad; throws HostError when the plug-in is no image effect of version 1
  // or refuses to load.
  Plugin(Host& host, OfxPlugin& plugin, const std::filesystem::path& bundle);
  ~Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  const OfxPlugin& ofxPlugin() const { return plugin_; }
  Host& host() const { return host_; }

  // Sends the action; the plug-in's status.
  OfxStatus call(const char* action, const void* handle, PropertySet* inArgs = nullptr,
                 PropertySet* outArgs = nullptr) const;
  // Sends the action and throws HostError unless the status is one of `accepted`.
  OfxStatus require(const char* action, const void* handle, PropertySet* inArgs = nullptr,
                    PropertySet* outArgs = nullptr, std::initializer_list<OfxStatus> accepted = {kOfxStatOK,
                                                                                                  kOfxStatReplyDefault}) const;

  // kOfxActionDescribe, once: the plug-in's descriptor.
  Effect& describe();
  // kOfxImageEffectActionDescribeInContext, once per context.
  Effect& describeInContext(const std::string& context);
  std::vector<std::string> contexts();

private:
  Host& host_;
  OfxPlugin& plugin_;
  std::filesystem::path bundle_;
  bool loaded_ = false;
  std::unique_ptr<Effect> descriptor_;
  std::map<std::string, std::unique_ptr<Effect>> contextDescriptors_;
};

// Is an image effect plug-in of the API version this host speaks.
bool isImageEffect(const OfxPlugin& plugin);

} // namespace host::ofxhost
