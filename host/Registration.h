#pragma once

#include "acf/ACFPtr.h"
#include "host/Module.h"
#include "host/ReferenceHost.h"

#include <vector>

namespace host {

// What ACFRegisterComponent gave for one index.
struct ComponentRegistration {
  uint32_t index = 0;
  ACFRESULT result = ACF_E_UNEXPECTED;
  ACFPtr<IACFDefinition> definition;  // the host's reference; empty when none came back
  EffectDefinition* effect = nullptr; // ours behind `definition`, when it is an effect
};

// Both registrations of a module, holding the references the module handed over.
struct Registration {
  ACFRESULT pluginResult = ACF_E_UNEXPECTED;
  ACFPtr<IACFPluginDefinition> pluginReference;
  PluginDefinition* plugin = nullptr; // ours behind pluginReference
  // Index 0, 1, ... up to and with the first that failed, which ends the list.
  std::vector<ComponentRegistration> components;
};

// Calls ACFRegisterPlugin, then ACFRegisterComponent for index 0, 1, ... until it fails.
Registration registerModule(const EntryPoints& module, ReferenceHost& host);

} // namespace host
