#include "host/ReferenceHost.h"

namespace host {

RecordedObject::Faces ReferenceHost::faces() {
  return {{IID_IACFUnknown, unknown()},
          {IID_IACFDefinition, static_cast<IACFDefinition*>(this)},
          {IID_IACFComponentFactory, static_cast<IACFComponentFactory*>(this)}};
}

RecordedObject* ReferenceHost::makeComponent(const _acfUID& componentID) {
  Recorder& made = recorder();
  if (componentID == ACFCompID_PluginDefinition) {
    return &made.make<PluginDefinition>(made.nextLabel("plugin"));
  }
  if (componentID == ACFCompID_EffectDefinition) {
    return &made.make<EffectDefinition>(made.nextLabel("effect"));
  }
  if (componentID == ACFCompID_ParameterDefinition) {
    return &made.make<ParameterDefinition>(made.nextLabel("parameter"));
  }
  if (componentID == ACFCompID_LayoutDefinition) {
    return &made.make<LayoutDefinition>(made.nextLabel("layout"));
  }
  return nullptr;
}

ACFRESULT ReferenceHost::CreateComponent(const _acfUID& componentID, IACFUnknown* pUnkOuter, const _acfUID& iid,
                                         void** ppOut) {
  PendingCall call = begin("CreateComponent", {componentID, recorder().referenceTo(pUnkOuter), iid});
  if (!ppOut || call.injected()) {
    return handOut(call, ppOut, nullptr, iid);
  }
  *ppOut = nullptr;
  if (pUnkOuter) {
    return call.finish(ACF_CLASS_E_NOAGGREGATION);
  }
  return handOut(call, ppOut, makeComponent(componentID), iid, ACF_CLASS_E_CLASSNOTAVAILABLE);
}

} // namespace host
