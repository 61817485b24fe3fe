#include "host/Registration.h"

namespace host {
namespace {

// A module that never refuses an index is cut off here.
constexpr uint32_t kMostComponents = 1024;

} // namespace

Registration registerModule(const EntryPoints& module, ReferenceHost& host) {
  Registration registration;
  IACFPluginDefinition* plugin = nullptr;
  registration.pluginResult = module.registerPlugin(host.unknown(), &plugin);
  registration.pluginReference = ACFPtr<IACFPluginDefinition>::attach(plugin);
  registration.plugin = host.recorder().find<PluginDefinition>(plugin);

  for (uint32_t index = 0; index < kMostComponents; ++index) {
    IACFDefinition* definition = nullptr;
    ComponentRegistration& component = registration.components.emplace_back();
    component.index = index;
    component.result = module.registerComponent(host.unknown(), index, &definition);
    component.definition = ACFPtr<IACFDefinition>::attach(definition);
    component.effect = host.recorder().find<EffectDefinition>(definition);
    if (ACFFailed(component.result)) {
      break;
    }
  }
  return registration;
}

} // namespace host
