/*
 * Creates one running instance of a plug-in in a chosen context and lets the caller change and
 * read its parameters. The constructor copies the context's descriptor, fills in the project and
 * clip properties, and only then sends the create action, so the plug-in finds them complete when
 * it first looks. Edits go through the same begin, changed and end actions that a user's change in
 * an interactive host would cause.
 */
#include "host/ofxhost/Instance.h"

#include "host/ofxhost/Host.h"

#include <algorithm>
#include <string_view>

namespace host::ofxhost {
namespace {

std::string premultiplication(const PixelFormat& format) {
  // RGB has no alpha channel and so counts as opaque; RGBA and alpha images are declared
  // premultiplied.
  return format.components == kOfxImageComponentRGB ? kOfxImageOpaque : kOfxImagePreMultiplied;
}

} // namespace

Instance::Instance(Plugin& plugin, const InstanceSetup& setup) : plugin_(plugin), setup_(setup) {
  const std::vector<std::string> contexts = plugin.contexts();
  // Checked first, so that describeInContext is asked only for a context the plug-in offers.
  if (std::find(contexts.begin(), contexts.end(), setup.context) == contexts.end()) {
    throw HostError("the plug-in has no context " + setup.context);
  }
  // The instance gets its own copies of the descriptor's sets, so the values set below do not
  // touch the descriptor.
  effect_ = std::make_unique<Effect>(plugin.describeInContext(setup.context), Effect::Kind::instance);
  PropertySet& properties = effect_->properties();
  const double width = setup.width;
  const double height = setup.height;
  properties.setString(kOfxImageEffectPropContext, setup.context);
  properties.setPointer(kOfxPropInstanceData, nullptr);
  properties.setInt(kOfxPropIsInteractive, setup.interactive ? 1 : 0);
  properties.setDouble(kOfxImageEffectPropFrameRate, setup.rate);
  properties.setDoubles(kOfxImageEffectPropProjectSize, {width, height});
  properties.setDoubles(kOfxImageEffectPropProjectExtent, {width, height});
  properties.setDoubles(kOfxImageEffectPropProjectOffset, {0, 0});
  properties.setDouble(kOfxImageEffectPropProjectPixelAspectRatio, 1);
  properties.setDouble(kOfxImageEffectInstancePropEffectDuration,
                       static_cast<double>(int64_t{setup.lastFrame} - setup.firstFrame + 1));
  properties.setInt(kOfxImageEffectInstancePropSequentialRender, 0);
  // Comes after the properties are set, or those just written would return; describeClips does the
  // same for each clip.
  plugin.host().leaveOut(properties);
  describeClips();
  plugin.require(kOfxActionCreateInstance, effect_->handle());
  created_ = true;
}

Instance::~Instance() {
  if (created_) {
    // The result is ignored, as a destructor has no way to report it.
    plugin_.call(kOfxActionDestroyInstance, effect_->handle());
  }
}

namespace {

// An optional clip (a mask, say) is one the user has connected nothing to.
bool connects(const PropertySet& clip) { return clip.integer(kOfxImageClipPropOptional).value_or(0) == 0; }

// A clip that declares the components it takes gets only those, as a host converts for it.
void requireComponents(const Clip& clip, const std::string& components) {
  const std::vector<std::string> supported = clip.properties().strings(kOfxImageEffectPropSupportedComponents);
  // An empty list means the clip declared nothing, and then any components pass.
  if (!supported.empty() && std::find(supported.begin(), supported.end(), components) == supported.end()) {
    const std::string_view prefix = "OfxImageComponent";
    // The message drops the common prefix: "OfxImageComponentRGB" is shown as "RGB".
    const std::string shown = components.starts_with(prefix) ? components.substr(prefix.size()) : components;
    throw HostError("the plug-in's clip \"" + clip.name() + "\" takes no " + shown + " images");
  }
}

} // namespace

void Instance::describeClips() {
  for (const std::unique_ptr<Clip>& clip : effect_->clips()) {
    PropertySet& properties = clip->properties();
    const bool connected = connects(properties);
    // Optional clips are not checked, as they stay unconnected and clipGetImage gives no image for
    // them.
    if (connected) {
      requireComponents(*clip, setup_.format.components);
    }
    properties.setString(kOfxImageEffectPropPixelDepth, setup_.format.depth);
    properties.setString(kOfxImageEffectPropComponents, setup_.format.components);
    // The unmapped values equal the mapped ones because each clip is given the setup's format
    // unconverted.
    properties.setString(kOfxImageClipPropUnmappedPixelDepth, setup_.format.depth);
    properties.setString(kOfxImageClipPropUnmappedComponents, setup_.format.components);
    properties.setString(kOfxImageEffectPropPreMultiplication, premultiplication(setup_.format));
    properties.setDouble(kOfxImagePropPixelAspectRatio, 1);
    properties.setDouble(kOfxImageEffectPropFrameRate, setup_.rate);
    properties.setDoubles(kOfxImageEffectPropFrameRange,
                          {static_cast<double>(setup_.firstFrame), static_cast<double>(setup_.lastFrame)});
    properties.setString(kOfxImageClipPropFieldOrder, kOfxImageFieldNone);
    properties.setInt(kOfxImageClipPropConnected, connected ? 1 : 0);
    plugin_.host().leaveOut(properties);
  }
}

// The name is tried over the whole set before any label, so a parameter's name wins over another's
// equal label. Among equal labels the first in the set is taken.
Param* Instance::param(const std::string& name) {
  if (Param* byName = effect_->params().find(name)) {
    return byName;
  }
  for (const std::unique_ptr<Param>& param : effect_->params().params()) {
    if (param->properties().string(kOfxPropLabel) == name) {
      return param.get();
    }
  }
  return nullptr;
}

void Instance::edit(const std::string& name, const std::string& value) {
  Param* param = this->param(name);
  if (!param) {
    throw HostError("the plug-in has no parameter \"" + name + "\"");
  }
  // The value is stored before any action is sent, so the plug-in already reads the new one when
  // told of the change, and text that does not fit causes no action.
  if (!param->setFromText(value)) {
    throw HostError("\"" + value + "\" is no value for the parameter \"" + name + "\" (" + param->type() + ")");
  }
  PropertySet reason;
  reason.setString(kOfxPropChangeReason, kOfxChangeUserEdited);
  plugin_.require(kOfxActionBeginInstanceChanged, effect_->handle(), &reason);
  PropertySet changed;
  changed.setString(kOfxPropType, kOfxTypeParameter);
  // The caller may have given a label, so the parameter's real name is passed on.
  changed.setString(kOfxPropName, param->name());
  changed.setString(kOfxPropChangeReason, kOfxChangeUserEdited);
  // An edit has no time of its own, so the first frame stands for it, at full render scale.
  changed.setDouble(kOfxPropTime, setup_.firstFrame);
  changed.setDoubles(kOfxImageEffectPropRenderScale, {1, 1});
  plugin_.require(kOfxActionInstanceChanged, effect_->handle(), &changed);
  plugin_.require(kOfxActionEndInstanceChanged, effect_->handle(), &reason);
}

std::optional<std::string> Instance::text(const std::string& name) {
  Param* param = this->param(name);
  if (!param) {
    return std::nullopt;
  }
  const ParamValue value = param->value();
  // Strings come back unchanged; other kinds of value are turned into text by valueText. An
  // unknown parameter gives no value instead of an error, unlike in edit.
  if (const auto* text = std::get_if<std::string>(&value)) {
    return *text;
  }
  return valueText(*param, value);
}

} // namespace host::ofxhost
