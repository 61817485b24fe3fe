#pragma once

#include "acf/CACFUnknown.h"

// Makes an object of one class: (host, outer, interface, out) -> result.
typedef ACFRESULT (*ACFCreateObjectFn)(IACFUnknown* pUnkHost, IACFUnknown* pUnkOuter, const _acfUID& iid,
                                       void** ppOut);

// The class factory that the module hands out for each of its classes.
class CACFClassFactory : public IACFClassFactory, public CACFUnknown {
public:
  explicit CACFClassFactory(ACFCreateObjectFn pfnCreate);

  // A new factory for `pfnCreate`, queried for `iid`; it lives only by that answer.
  static ACFRESULT Create(ACFCreateObjectFn pfnCreate, const _acfUID& iid, void** ppOut);

  ACF_FORWARD_UNKNOWN_TO_CONTROLLER

  ACFRESULT CreateInstance(IACFUnknown* pUnkHost, IACFUnknown* pUnkOuter, const _acfUID& iid,
                           void** ppOut) override;
  ACFRESULT InternalQueryInterface(const _acfUID& iid, void** ppOut) override;

private:
  ACFCreateObjectFn m_pfnCreate;
};
