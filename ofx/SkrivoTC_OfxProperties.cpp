/*
 * Reads and writes one host property set by calling through the property suite's function
 * pointers. A pointer goes through ofxRequire before it is called, so a function the host left
 * null is thrown as kOfxStatErrMissingHostFeature. Writes hand their status to checkWrite, which
 * lets kOfxStatErrUnknown pass, while reads hand theirs to ofxCheck, which throws it; findReal
 * alone turns it into an empty optional. effectProperties leads from an effect handle to such a
 * set.
 */
#include "ofx/SkrivoTC_OfxProperties.h"

#include "ofx/SkrivoTC_OfxHostSuites.h"
#include "ofx/SkrivoTC_OfxStatus.h"

namespace skrivo {
namespace {

// By the values in OfxCore.h, 3 (kOfxStatErrUnknown) returns quietly, 0 passes ofxCheck, and 9 is
// thrown as an OfxFailure carrying 9.
void checkWrite(OfxStatus status) {
  if (status != kOfxStatErrUnknown) {
    ofxCheck(status);
  }
}

// A host that answers OK but leaves a text null gives an empty one.
[[gnu::hot]] std::string_view textOf(const char* value) { return value ? std::string_view(value) : std::string_view(); }

} // namespace

// The suite is kept by reference and the handle as given, so both must outlive this object.
[[gnu::hot]] PropertySet::PropertySet(const OfxPropertySuiteV1& suite, OfxPropertySetHandle set) : suite_(suite), set_(set) {
  ofxRequire(set);
}

void PropertySet::setString(const char* name, const char* value) const {
  checkWrite(ofxRequire(suite_.propSetString, kOfxStatErrMissingHostFeature)(set_, name, 0, value));
}

// A value's place in the list is its property index, so two values go to 0 and 1. A failure part
// way throws and leaves the earlier ones written.
void PropertySet::setStrings(const char* name, std::initializer_list<const char*> values) const {
  int index = 0;
  for (const char* value : values) {
    checkWrite(ofxRequire(suite_.propSetString, kOfxStatErrMissingHostFeature)(set_, name, index++, value));
  }
}

void PropertySet::setInt(const char* name, int value) const {
  checkWrite(ofxRequire(suite_.propSetInt, kOfxStatErrMissingHostFeature)(set_, name, 0, value));
}

void PropertySet::setPointer(const char* name, void* value) const {
  checkWrite(ofxRequire(suite_.propSetPointer, kOfxStatErrMissingHostFeature)(set_, name, 0, value));
}

[[gnu::hot]] std::string_view PropertySet::string(const char* name) const {
  char* value = nullptr;
  ofxCheck(ofxRequire(suite_.propGetString, kOfxStatErrMissingHostFeature)(set_, name, 0, &value));
  return textOf(value);
}

[[gnu::hot]] int PropertySet::integer(const char* name) const {
  int value = 0;
  ofxCheck(ofxRequire(suite_.propGetInt, kOfxStatErrMissingHostFeature)(set_, name, 0, &value));
  return value;
}

[[gnu::hot]] double PropertySet::real(const char* name) const {
  double value = 0;
  ofxCheck(ofxRequire(suite_.propGetDouble, kOfxStatErrMissingHostFeature)(set_, name, 0, &value));
  return value;
}

[[gnu::hot]] void* PropertySet::pointer(const char* name) const {
  void* value = nullptr;
  ofxCheck(ofxRequire(suite_.propGetPointer, kOfxStatErrMissingHostFeature)(set_, name, 0, &value));
  return value;
}

[[gnu::hot]] OfxRectI PropertySet::rectangle(const char* name) const {
  int corners[4] = {};
  // One call fills all four, in the field order of OfxRectI: x1, y1, x2, y2.
  ofxCheck(ofxRequire(suite_.propGetIntN, kOfxStatErrMissingHostFeature)(set_, name, 4, corners));
  return {corners[0], corners[1], corners[2], corners[3]};
}

std::optional<double> PropertySet::findReal(const char* name) const {
  double value = 0;
  const OfxStatus status = ofxRequire(suite_.propGetDouble, kOfxStatErrMissingHostFeature)(set_, name, 0, &value);
  // Has to come before ofxCheck, which would throw this status too.
  if (status == kOfxStatErrUnknown) {
    return std::nullopt;
  }
  ofxCheck(status);
  return value;
}

[[gnu::hot]] PropertySet effectProperties(const HostSuites& host, OfxImageEffectHandle effect) {
  OfxPropertySetHandle handle = nullptr;
  // ofxRequire gives a reference, so the & turns it back into the handle the suite takes.
  ofxCheck(ofxRequire(host.imageEffect->getPropertySet, kOfxStatErrMissingHostFeature)(&ofxRequire(effect), &handle));
  return PropertySet(*host.property, handle);
}

} // namespace skrivo
