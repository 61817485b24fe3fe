#pragma once

// The OpenFX plug-in of this process as a host plays it: described, one
// instance in the Filter context, rendered a frame at a time through the
// tests' own host.

#include "OfxPluginFixture.h"

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

namespace bench {

class PlayingOfxEffect {
public:
  PlayingOfxEffect(skrivotest::TestHost& host, OfxRectI bounds, const char* depth, std::size_t pixelBytes,
                   double rate = 30000.0 / 1001, const char* start = "01:00:00;00")
      : plugin_(*OfxGetPlugin(0)), source_(bounds, kOfxImageComponentRGBA, depth, pixelBytes, false, 1),
        output_(bounds, kOfxImageComponentRGBA, depth, pixelBytes, false, 2), bounds_(bounds) {
    plugin_.setHost(host.host());
    skrivotest::TestProperties context = skrivotest::contextArguments(kOfxImageEffectContextFilter);
    if (action(kOfxActionLoad, nullptr) != kOfxStatOK || action(kOfxActionDescribe, descriptor_.handle()) != kOfxStatOK ||
        action(kOfxImageEffectActionDescribeInContext, descriptor_.handle(), &context) != kOfxStatOK) {
      throw std::runtime_error("the plug-in did not describe itself");
    }
    instance_ = skrivotest::instanceFrom(descriptor_, kOfxImageEffectContextFilter, rate);
    instance_.parameters.at("Timecode Start").text = start;
    instance_.parameters.at("Drop-Frame").on = std::string(start).find(';') != std::string::npos;
    instance_.clips.at(kOfxImageEffectSimpleSourceClipName).image = &source_.properties;
    instance_.clips.at(kOfxImageEffectOutputClipName).image = &output_.properties;
    if (action(kOfxActionCreateInstance, instance_.handle()) != kOfxStatOK) {
      throw std::runtime_error("the plug-in made no instance");
    }
  }
  ~PlayingOfxEffect() { action(kOfxActionDestroyInstance, instance_.handle()); }
  PlayingOfxEffect(const PlayingOfxEffect&) = delete;
  PlayingOfxEffect& operator=(const PlayingOfxEffect&) = delete;

  void newFrame() {
    ++frame_;
    sameFrame();
  }
  // A render of the frame sent already: no timecode work.
  void sameFrame() {
    skrivotest::TestProperties arguments = skrivotest::renderArguments(frame_, bounds_);
    if (action(kOfxImageEffectActionRender, instance_.handle(), &arguments) != kOfxStatOK) {
      std::abort();
    }
  }

  skrivotest::TestImage& source() { return source_; }
  skrivotest::TestImage& output() { return output_; }

private:
  OfxStatus action(const char* name, void* handle, skrivotest::TestProperties* in = nullptr) {
    return plugin_.mainEntry(name, handle, in ? in->handle() : nullptr, nullptr);
  }

  OfxPlugin& plugin_;
  skrivotest::TestEffect descriptor_;
  skrivotest::TestEffect instance_;
  skrivotest::TestImage source_;
  skrivotest::TestImage output_;
  OfxRectI bounds_;
  int frame_ = 0;
};

} // namespace bench
