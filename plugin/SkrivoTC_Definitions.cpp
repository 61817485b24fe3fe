#include "plugin/SkrivoTC_Definitions.h"

#include "acf/ACFIdentifiers.h"
#include "acf/ACFResult.h"
#include "plugin/SkrivoTC_Identifiers.h"

namespace skrivo {
namespace {

// What the host is given about one parameter. Its layouts carry its name and description.
struct ParameterInfo {
  const _acfUID& parameterID;
  const acfUniChar* name;
  const acfUniChar* description;
  const _acfUID& dataTypeID;
  const void* defaultValue;
  uint32_t defaultSize;
};

constexpr uint32_t off = 0;

const ParameterInfo tcStart{PARAMETER_TCStart_GUID,
                            U"Timecode Start",
                            U"The timecode start position of your sequence",
                            ACFTypeID_ASCIIString,
                            "00:00:00:00",
                            ACFSize_ZeroTerminated};
const ParameterInfo dropFrame{PARAMETER_DropFrame_GUID,
                              U"Drop-Frame",
                              U"Select whether your sequence used drop-frame timecode",
                              ACFTypeID_Boolean,
                              &off,
                              ACFSize_Boolean};
const ParameterInfo timeOffset{PARAMETER_TimeOffset_GUID,
                               U"Playback Time Offset",
                               U"The frame offset to keep timecode in sync during playback",
                               ACFTypeID_ASCIIString,
                               "-00:00:02:15",
                               ACFSize_ZeroTerminated};

template <class T>
ACFPtr<T> createComponent(IACFComponentFactory& factory, const _acfUID& componentID, const _acfUID& iid) {
  ACFPtr<T> component;
  ACFCheck(factory.CreateComponent(componentID, nullptr, iid, component.putVoid()));
  return component;
}

void setText(IACFDefinition& definition, const _acfUID& attributeID, const acfUniChar* text) {
  ACFCheck(definition.SetAttribute(attributeID, ACFTypeID_UnicodeString, text, ACFSize_ZeroTerminated));
}

void setOn(IAVXEffectDefinition& effect, const _acfUID& attributeID) {
  const uint32_t on = 1;
  ACFCheck(effect.SetAttribute(attributeID, ACFTypeID_Boolean, &on, ACFSize_Boolean));
}

// An empty parameter definition is not defined; its field layout then gets none.
ACFPtr<IAVXParameterDefinition> createParameter(IACFComponentFactory& factory, const ParameterInfo& info) {
  auto parameter =
      createComponent<IAVXParameterDefinition>(factory, ACFCompID_ParameterDefinition, IID_IAVXParameterDefinition);
  if (parameter) {
    ACFCheck(parameter->DefineParameter(info.parameterID, info.name, info.description, info.dataTypeID, 0, 0, 0,
                                        nullptr));
    ACFCheck(parameter->SetAttribute(ACFATTR_ParamDefinition_Default, info.dataTypeID, info.defaultValue,
                                     info.defaultSize));
  }
  return parameter;
}

// A header has neither widget nor parameter; a field layout has both. The
// host's answer to DefineLayout is not looked at. An empty layout is not defined.
ACFPtr<IAVXLayoutDefinition> createLayout(IACFComponentFactory& factory, const _acfUID& layoutID,
                                          const ParameterInfo& info, const _acfUID* widgetID,
                                          IAVXParameterDefinition* parameter) {
  auto layout = createComponent<IAVXLayoutDefinition>(factory, ACFCompID_LayoutDefinition, IID_IAVXLayoutDefinition);
  if (layout) {
    layout->DefineLayout(layoutID, info.name, info.description, widgetID, parameter);
  }
  return layout;
}

ACFPtr<IAVXLayoutDefinition> createHeader(IACFComponentFactory& factory, const _acfUID& layoutID,
                                          const ParameterInfo& info) {
  return createLayout(factory, layoutID, info, nullptr, nullptr);
}

// The Timecode Start group: parameter, header, then its field.
void addTimecodeStart(IACFComponentFactory& factory, IAVXEffectDefinition& effect) {
  const auto parameter = createParameter(factory, tcStart);
  const auto header = createHeader(factory, LAYOUT_TCStart_Header_GUID, tcStart);
  const auto field = createLayout(factory, LAYOUT_TCStart_GUID, tcStart, &ACF_WIDGET_EDITBOX, parameter.get());
  ACFCheck(header->AddChild(field.get()));
  ACFCheck(effect.AddLayout(header.get()));
}

// The Drop-Frame check box stands alone, without a header.
void addDropFrame(IACFComponentFactory& factory, IAVXEffectDefinition& effect) {
  const auto parameter = createParameter(factory, dropFrame);
  const auto field = createLayout(factory, LAYOUT_DropFrame_GUID, dropFrame, &ACF_WIDGET_CHECKBOX, parameter.get());
  ACFCheck(effect.AddLayout(field.get()));
}

// The Playback Time Offset group: header, parameter, then its field.
void addTimeOffset(IACFComponentFactory& factory, IAVXEffectDefinition& effect) {
  const auto header = createHeader(factory, LAYOUT_TimeOffset_Header_GUID, timeOffset);
  const auto parameter = createParameter(factory, timeOffset);
  const auto field =
      createLayout(factory, LAYOUT_TimeOffset_GUID, timeOffset, &ACF_WIDGET_EDITBOX, parameter.get());
  ACFCheck(header->AddChild(field.get()));
  ACFCheck(effect.AddLayout(header.get()));
}

} // namespace

ACFPtr<IACFPluginDefinition> definePlugin(IACFComponentFactory& factory) {
  auto plugin = createComponent<IACFPluginDefinition>(factory, ACFCompID_PluginDefinition, IID_IACFPluginDefinition);
  ACFCheck(plugin->DefinePlugin(AVXPluginID_Skrivo, 1, 0, U"SkrivoTC.avx", AVXVendorID_Orvanta, U"Orvanta", 2, 1));
  setText(*plugin, ACFATTR_Definition_Description, U"RIdezev plugin to enable timecode sync with Skrivo for iPad.");
  return plugin;
}

ACFPtr<IAVXEffectDefinition> defineEffect(IACFComponentFactory& factory) {
  auto effect = createComponent<IAVXEffectDefinition>(factory, ACFCompID_EffectDefinition, IID_IAVXEffectDefinition);
  ACFCheck(effect->DefineEffect(AVXEffectID_Skrivo, ACFCompType_ImageEffect, 1, 0, CLSID_SkrivoTC_Effect,
                                U"Skrivo Timecode Plugin"));
  setText(*effect, ACFATTR_Effect_Category, U"Orvanta");
  for (const _acfUID* attribute : {&AVXATTR_Effect_Realtime, &AVXATTR_Effect_DynamicEffect,
                                   &AVXATTR_Effect_DownstreamKeyPreview, &AVXATTR_Effect_RenderSingleThreaded}) {
    setOn(*effect, *attribute);
  }
  addTimecodeStart(factory, *effect);
  addDropFrame(factory, *effect);
  addTimeOffset(factory, *effect);
  ACFCheck(effect->AddInput(ACFLayerID_Input, U"Input", 0));
  ACFCheck(effect->AddOutput(ACFLayerID_Output, U"Output", 0));
  ACFCheck(effect->DeclareSupport(4, 1, 0));
  ACFCheck(effect->DeclareSupport(3, 1, 0));
  return effect;
}

} // namespace skrivo
