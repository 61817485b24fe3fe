// The module's six entry points, the only names it exports. Each turns what is
// thrown inside into a result code.

#include "acf/ACFIdentifiers.h"
#include "acf/ACFResult.h"
#include "acf/CACFClassFactory.h"
#include "plugin/SkrivoTC_Definitions.h"
#include "plugin/SkrivoTC_Effect.h"
#include "plugin/SkrivoTC_Identifiers.h"
#include "update/KzPluginSoftwareUpdate.h"

#define SKRIVO_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr uint32_t effectComponent = 0;
constexpr uint32_t componentCount = 2; // index 1 is answered without a definition

} // namespace

// Pre: pUnkHost answers IID_IACFDefinition and IID_IACFComponentFactory.
// Post: on ACF_OK *ppPluginDefinition holds the one reference to the plug-in definition; else it is null.
SKRIVO_EXPORT ACFRESULT ACFRegisterPlugin(IACFUnknown* pUnkHost, IACFPluginDefinition** ppPluginDefinition) {
  if (!pUnkHost || !ppPluginDefinition) {
    return ACF_E_POINTER;
  }
  *ppPluginDefinition = nullptr;
  return ACFGuard([&] {
    // Held to the end though not otherwise used: a host without it is refused.
    ACFPtr<IACFDefinition> hostDefinition;
    ACFCheck(pUnkHost->QueryInterface(IID_IACFDefinition, hostDefinition.putVoid()));
    ACFPtr<IACFComponentFactory> factory;
    ACFCheck(pUnkHost->QueryInterface(IID_IACFComponentFactory, factory.putVoid()));
    *ppPluginDefinition = skrivo::definePlugin(*factory).detach();
    return ACF_OK;
  });
}

// Post: index 0 gives the effect definition; index 1 ACF_OK and no definition.
SKRIVO_EXPORT ACFRESULT ACFRegisterComponent(IACFUnknown* pUnkHost, uint32_t index, IACFDefinition** ppDefinition) {
  if (!pUnkHost || !ppDefinition) {
    return ACF_E_POINTER;
  }
  if (index >= componentCount) {
    return ACF_E_INVALIDARG;
  }
  *ppDefinition = nullptr;
  return ACFGuard([&] {
    ACFPtr<IACFComponentFactory> factory;
    ACFCheck(pUnkHost->QueryInterface(IID_IACFComponentFactory, factory.putVoid()));
    if (index == effectComponent) {
      *ppDefinition = skrivo::defineEffect(*factory).detach();
    }
    return ACF_OK;
  });
}

SKRIVO_EXPORT ACFRESULT ACFGetClassFactory(IACFUnknown* pUnkHost, const _acfUID& classID, const _acfUID& iid,
                                           void** ppOut) {
  if (!pUnkHost || !ppOut) {
    return ACF_E_INVALIDARG;
  }
  if (classID != CLSID_SkrivoTC_Effect) {
    return ACF_CLASS_E_CLASSNOTAVAILABLE;
  }
  return CACFClassFactory::Create(&CSkrivoTC_Effect::ACFCreate, iid, ppOut);
}

// ACF_OK once no effect object or class factory is alive. The link's threads
// end with the last effect object; after ACFShutdown as well, the module may go.
SKRIVO_EXPORT ACFRESULT ACFCanUnloadNow(IACFUnknown* pUnkHost) {
  if (!pUnkHost) {
    return ACF_E_INVALIDARG;
  }
  return CACFUnknown::GetActiveObjectCount() == 0 ? ACF_OK : ACF_E_FAIL;
}

// Starts the update check in the background and returns at once.
SKRIVO_EXPORT ACFRESULT ACFStartup() {
  return ACFGuard([] {
    KzPluginSoftwareUpdate::checkForUpdates();
    return ACF_OK;
  });
}

// Ends a running update check, so that no thread of the module is left.
SKRIVO_EXPORT ACFRESULT ACFShutdown() {
  return ACFGuard([] {
    KzPluginSoftwareUpdate::stopUpdateCheck();
    return ACF_OK;
  });
}
