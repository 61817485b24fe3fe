#pragma once

#include "host/ofxhost/Picture.h"
#include "host/ofxhost/Plugin.h"

#include <cstdint>
#include <memory>
#include <string>

namespace host::ofxhost {

// What an instance is made for: a context, a clip's rate, size and pixels, a frame range.
struct InstanceSetup {
  std::string context = kOfxImageEffectContextFilter;
  double rate = 24;
  int width = 1920;
  int height = 1080;
  PixelFormat format{kOfxBitDepthByte, kOfxImageComponentRGBA};
  bool interactive = true;
  int32_t firstFrame = 0;
  int32_t lastFrame = 0;
};

// An instance of the plug-in in one context, from kOfxActionCreateInstance to
// kOfxActionDestroyInstance.
class Instance {
public:
  // Throws HostError when the plug-in lacks the context or refuses the instance.
  Instance(Plugin& plugin, const InstanceSetup& setup);
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  Effect& effect() { return *effect_; }
  const InstanceSetup& setup() const { return setup_; }

  // A parameter by its name or, as a user knows it, its label; null when there is none.
  Param* param(const std::string& name);
  // A user's edit of a parameter, as a host sends it: the value, then the instance-changed
  // action between its begin and end. Throws HostError for an unknown name or a value the
  // parameter's kind cannot take.
  void edit(const std::string& name, const std::string& value);
  // The parameter's value now, as text; nothing when there is no such parameter.
  std::optional<std::string> text(const std::string& name);

private:
  void describeClips();

  Plugin& plugin_;
  InstanceSetup setup_;
  std::unique_ptr<Effect> effect_;
  bool created_ = false;
};

} // namespace host::ofxhost
