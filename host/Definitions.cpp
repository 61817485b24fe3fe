#include "host/Definitions.h"

namespace host {
namespace {

template <class Object, class Interface>
RecordedObject::Faces definitionFaces(Object* object) {
  auto* main = static_cast<Interface*>(object);
  return {{IID_IACFUnknown, static_cast<IACFUnknown*>(main)}, {IID_IACFDefinition, static_cast<IACFDefinition*>(main)}};
}

// A definition of ours behind `pointer`, or the code that refuses it.
template <class T>
ACFRESULT lookUp(Recorder& recorder, const void* pointer, T*& found) {
  if (!pointer) {
    return ACF_E_POINTER;
  }
  found = recorder.find<T>(pointer);
  return found ? ACF_OK : ACF_E_INVALIDARG;
}

// Finishes AddChild and AddLayout: keeps `layout` with a reference, unless it
// is null, not ours, or the parent itself.
ACFRESULT holdLayout(RecordedObject::PendingCall& call, Recorder& recorder, IAVXLayoutDefinition* layout,
                     const LayoutDefinition* parent, std::vector<LayoutDefinition*>& held) {
  if (call.injected()) {
    return call.finishInjected();
  }
  LayoutDefinition* found = nullptr;
  if (const ACFRESULT refused = lookUp(recorder, layout, found); ACFFailed(refused)) {
    return call.finish(refused);
  }
  if (found == parent) {
    return call.finish(ACF_E_INVALIDARG);
  }
  found->addRef();
  held.push_back(found);
  return call.finish(ACF_OK);
}

void releaseAll(std::vector<LayoutDefinition*>& layouts) {
  for (LayoutDefinition* layout : std::exchange(layouts, {})) {
    layout->release();
  }
}

} // namespace

RecordedObject::Faces PluginDefinition::faces() {
  Faces faces = definitionFaces<PluginDefinition, IACFPluginDefinition>(this);
  faces.emplace_back(IID_IACFPluginDefinition, static_cast<IACFPluginDefinition*>(this));
  return faces;
}

ACFRESULT PluginDefinition::DefinePlugin(const _acfUID& pluginID, uint32_t majorVersion, uint32_t minorVersion,
                                         const acfUniChar* fileName, const _acfUID& vendorID,
                                         const acfUniChar* vendorName, uint32_t majorHostVersion,
                                         uint32_t minorHostVersion) {
  PendingCall call =
      begin("DefinePlugin", {pluginID, int64_t{majorVersion}, int64_t{minorVersion}, wideText(fileName), vendorID,
                             wideText(vendorName), int64_t{majorHostVersion}, int64_t{minorHostVersion}});
  if (call.injected()) {
    return call.finishInjected();
  }
  if (!fileName || !vendorName) {
    return call.finish(ACF_E_POINTER);
  }
  fields_ = Fields{
      pluginID,         majorVersion,    minorVersion, utf8FromWide(fileName), vendorID, utf8FromWide(vendorName),
      majorHostVersion, minorHostVersion};
  return call.finish(ACF_OK);
}

RecordedObject::Faces ParameterDefinition::faces() {
  Faces faces = definitionFaces<ParameterDefinition, IAVXParameterDefinition>(this);
  faces.emplace_back(IID_IAVXParameterDefinition, static_cast<IAVXParameterDefinition*>(this));
  return faces;
}

ACFRESULT ParameterDefinition::DefineParameter(const _acfUID& parameterID, const acfUniChar* name,
                                               const acfUniChar* description, const _acfUID& dataTypeID,
                                               uint64_t options, uint32_t displayFlags, uint32_t units,
                                               const void* context) {
  PendingCall call = begin("DefineParameter", {parameterID, wideText(name), wideText(description), dataTypeID,
                                               static_cast<int64_t>(options), int64_t{displayFlags}, int64_t{units},
                                               recorder().referenceTo(context)});
  if (call.injected()) {
    return call.finishInjected();
  }
  if (!name || !description) {
    return call.finish(ACF_E_POINTER);
  }
  fields_ = Fields{
      parameterID, utf8FromWide(name), utf8FromWide(description), dataTypeID, options, displayFlags, units, context};
  return call.finish(ACF_OK);
}

RecordedObject::Faces LayoutDefinition::faces() {
  Faces faces = definitionFaces<LayoutDefinition, IAVXLayoutDefinition>(this);
  faces.emplace_back(IID_IAVXLayoutDefinition, static_cast<IAVXLayoutDefinition*>(this));
  return faces;
}

ACFRESULT LayoutDefinition::DefineLayout(const _acfUID& layoutID, const acfUniChar* name, const acfUniChar* description,
                                         const _acfUID* widgetID, IAVXParameterDefinition* parameter) {
  PendingCall call =
      begin("DefineLayout", {layoutID, wideText(name), wideText(description),
                             widgetID ? Argument{*widgetID} : Argument{}, recorder().referenceTo(parameter)});
  if (call.injected()) {
    return call.finishInjected();
  }
  if (!name || !description) {
    return call.finish(ACF_E_POINTER);
  }
  ParameterDefinition* held = nullptr;
  if (parameter) {
    if (const ACFRESULT refused = lookUp(recorder(), parameter, held); ACFFailed(refused)) {
      return call.finish(refused);
    }
    held->addRef();
  }
  if (fields_ && fields_->parameter) {
    fields_->parameter->release();
  }
  fields_ = Fields{layoutID, utf8FromWide(name), utf8FromWide(description),
                    widgetID ? std::optional<_acfUID>(*widgetID) : std::nullopt, held};
  return call.finish(ACF_OK);
}

ACFRESULT LayoutDefinition::AddChild(IAVXLayoutDefinition* child) {
  PendingCall call = begin("AddChild", {recorder().referenceTo(child)});
  return holdLayout(call, recorder(), child, this, children_);
}

void LayoutDefinition::lastReferenceReleased() {
  releaseAll(children_);
  if (fields_ && fields_->parameter) {
    std::exchange(fields_->parameter, nullptr)->release();
  }
}

RecordedObject::Faces EffectDefinition::faces() {
  Faces faces = definitionFaces<EffectDefinition, IAVXEffectDefinition>(this);
  faces.emplace_back(IID_IAVXEffectDefinition, static_cast<IAVXEffectDefinition*>(this));
  return faces;
}

ACFRESULT EffectDefinition::DefineEffect(const _acfUID& effectID, const _acfUID& componentTypeID, uint32_t majorVersion,
                                         uint32_t minorVersion, const _acfUID& classID, const acfUniChar* name) {
  PendingCall call = begin("DefineEffect", {effectID, componentTypeID, int64_t{majorVersion}, int64_t{minorVersion},
                                            classID, wideText(name)});
  if (call.injected()) {
    return call.finishInjected();
  }
  if (!name) {
    return call.finish(ACF_E_POINTER);
  }
  fields_ = Fields{effectID, componentTypeID, majorVersion, minorVersion, classID, utf8FromWide(name)};
  return call.finish(ACF_OK);
}

ACFRESULT EffectDefinition::addLayer(const char* operation, std::vector<Layer>& layers, const _acfUID& layerID,
                                     const acfUniChar* name, uint32_t options) {
  PendingCall call = begin(operation, {layerID, wideText(name), int64_t{options}});
  if (call.injected()) {
    return call.finishInjected();
  }
  if (!name) {
    return call.finish(ACF_E_POINTER);
  }
  layers.push_back({layerID, utf8FromWide(name), options});
  return call.finish(ACF_OK);
}

ACFRESULT EffectDefinition::AddInput(const _acfUID& layerID, const acfUniChar* name, uint32_t options) {
  return addLayer("AddInput", inputs_, layerID, name, options);
}

ACFRESULT EffectDefinition::AddOutput(const _acfUID& layerID, const acfUniChar* name, uint32_t options) {
  return addLayer("AddOutput", outputs_, layerID, name, options);
}

ACFRESULT EffectDefinition::DeclareSupport(int32_t feature, int32_t level, int32_t options) {
  PendingCall call = begin("DeclareSupport", {int64_t{feature}, int64_t{level}, int64_t{options}});
  if (call.injected()) {
    return call.finishInjected();
  }
  support_.push_back({feature, level, options});
  return call.finish(ACF_OK);
}

ACFRESULT EffectDefinition::AddLayout(IAVXLayoutDefinition* layout) {
  PendingCall call = begin("AddLayout", {recorder().referenceTo(layout)});
  return holdLayout(call, recorder(), layout, nullptr, layouts_);
}

void EffectDefinition::lastReferenceReleased() { releaseAll(layouts_); }

} // namespace host
