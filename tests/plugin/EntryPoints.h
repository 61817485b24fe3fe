#pragma once

// The module's entry points, linked into the test.

#include "acf/ACFInterfaces.h"

extern "C" {
ACFRESULT ACFRegisterPlugin(IACFUnknown* pUnkHost, IACFPluginDefinition** ppPluginDefinition);
ACFRESULT ACFRegisterComponent(IACFUnknown* pUnkHost, uint32_t index, IACFDefinition** ppDefinition);
ACFRESULT ACFGetClassFactory(IACFUnknown* pUnkHost, const _acfUID& classID, const _acfUID& iid, void** ppOut);
ACFRESULT ACFCanUnloadNow(IACFUnknown* pUnkHost);
ACFRESULT ACFStartup();
ACFRESULT ACFShutdown();
}
