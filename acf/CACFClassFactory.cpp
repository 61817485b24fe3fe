#include "acf/CACFClassFactory.h"

#include "acf/ACFIdentifiers.h"

#include <new>

CACFClassFactory::CACFClassFactory(ACFCreateObjectFn pfnCreate) : m_pfnCreate(pfnCreate) {}

ACFRESULT CACFClassFactory::Create(ACFCreateObjectFn pfnCreate, const _acfUID& iid, void** ppOut) {
  if (!pfnCreate || !ppOut) {
    return ACF_E_INVALIDARG;
  }
  *ppOut = nullptr;
  auto* factory = new (std::nothrow) CACFClassFactory(pfnCreate);
  if (!factory) {
    return ACF_E_OUTOFMEMORY;
  }
  // Hold the new factory while it is queried, so that a refused query frees it.
  factory->InternalAddRef();
  const ACFRESULT result = factory->InternalQueryInterface(iid, ppOut);
  factory->InternalRelease();
  return result;
}

ACFRESULT CACFClassFactory::CreateInstance(IACFUnknown* pUnkHost, IACFUnknown* pUnkOuter, const _acfUID& iid,
                                           void** ppOut) {
  if (!pUnkHost || !ppOut) {
    return ACF_E_INVALIDARG;
  }
  *ppOut = nullptr;
  // An aggregated object can only hand its inner unknown to the outer one.
  if (pUnkOuter && iid != IID_IACFUnknown) {
    return ACF_CLASS_E_NOAGGREGATION;
  }
  return m_pfnCreate(pUnkHost, pUnkOuter, iid, ppOut);
}

ACFRESULT CACFClassFactory::InternalQueryInterface(const _acfUID& iid, void** ppOut) {
  if (ppOut && iid == IID_IACFClassFactory) {
    *ppOut = static_cast<IACFClassFactory*>(this);
    AddRef();
    return ACF_OK;
  }
  return CACFUnknown::InternalQueryInterface(iid, ppOut);
}
