#pragma once

#include "acf/ACFTypes.h"

#include <exception>

// Inside the module a failing host call is thrown as its bare result code; the
// entry points and effect operations turn what is thrown back into a code.

// Throws `result` when it is a failure code; returns it otherwise.
inline ACFRESULT ACFCheck(ACFRESULT result) {
  if (ACFFailed(result)) {
    throw result;
  }
  return result;
}

// Throws ACF_E_POINTER when a call succeeded but handed back no object.
template <class T>
T* ACFCheckObject(T* object) {
  if (!object) {
    throw ACF_E_POINTER;
  }
  return object;
}

// Runs `body` and gives its result; a bare result code thrown comes back as
// itself (an empty ACFPtr throws ACF_E_POINTER), anything else as ACF_E_UNEXPECTED.
template <class Body>
ACFRESULT ACFGuard(Body&& body) noexcept {
  try {
    return body();
  } catch (ACFRESULT code) {
    return code;
  } catch (...) {
    return ACF_E_UNEXPECTED;
  }
}
