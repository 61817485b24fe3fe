// The property suite over PropertySet: a bad handle is kOfxStatErrBadHandle, the rest the set's own answer.
#include "host/ofxhost/PropertySet.h"
#include "host/ofxhost/Suites.h"

namespace host::ofxhost {
namespace {

template <class T>
OfxStatus setOne(OfxPropertySetHandle handle, const char* name, int index, T value) {
  PropertySet* set = PropertySet::fromHandle(handle);
  return set ? set->write(name, index, value) : kOfxStatErrBadHandle;
}

// Values are written one by one, each write taking the set's lock anew, and the first failure ends
// the call with the values before it already stored. A count of 0 succeeds without looking the
// name up, provided `values` is not null.
template <class T>
OfxStatus setMany(OfxPropertySetHandle handle, const char* name, int count, const T* values) {
  PropertySet* set = PropertySet::fromHandle(handle);
  if (!set) {
    return kOfxStatErrBadHandle;
  }
  if (!values || count < 0) {
    return kOfxStatErrValue;
  }
  for (int index = 0; index < count; ++index) {
    if (const OfxStatus status = set->write(name, index, values[index]); status != kOfxStatOK) {
      return status;
    }
  }
  return kOfxStatOK;
}

template <class T>
OfxStatus getOne(OfxPropertySetHandle handle, const char* name, int index, T* value) {
  const PropertySet* set = PropertySet::fromHandle(handle);
  return set ? set->read(name, index, value) : kOfxStatErrBadHandle;
}

// Asking for 3 values of a property that has 2 fills the first two and then returns
// kOfxStatErrBadIndex, so a caller that does not know the count needs dimension first.
template <class T>
OfxStatus getMany(OfxPropertySetHandle handle, const char* name, int count, T* values) {
  const PropertySet* set = PropertySet::fromHandle(handle);
  if (!set) {
    return kOfxStatErrBadHandle;
  }
  if (!values || count < 0) {
    return kOfxStatErrValue;
  }
  for (int index = 0; index < count; ++index) {
    if (const OfxStatus status = set->read(name, index, &values[index]); status != kOfxStatOK) {
      return status;
    }
  }
  return kOfxStatOK;
}

OfxStatus reset(OfxPropertySetHandle handle, const char* name) {
  PropertySet* set = PropertySet::fromHandle(handle);
  return set ? set->reset(name) : kOfxStatErrBadHandle;
}

OfxStatus dimension(OfxPropertySetHandle handle, const char* name, int* count) {
  const PropertySet* set = PropertySet::fromHandle(handle);
  return set ? set->dimension(name, count) : kOfxStatErrBadHandle;
}

} // namespace

const OfxPropertySuiteV1& propertySuite() {
  // The entries fill the table by position: set one, set many, get one, get many, each in the
  // order pointer, string, double, int, then reset and dimension. Strings go in as const char* and
  // come out as char*, as the API types them.
  static const OfxPropertySuiteV1 suite{
      setOne<void*>,       setOne<const char*>, setOne<double>,      setOne<int>,
      setMany<void*>,      setMany<const char*>, setMany<double>,    setMany<int>,
      getOne<void*>,       getOne<char*>,       getOne<double>,      getOne<int>,
      getMany<void*>,      getMany<char*>,      getMany<double>,     getMany<int>,
      reset,               dimension,
  };
  return suite;
}

} // namespace host::ofxhost
