#pragma once

// One of the host's property sets, read and written through its property
// suite. A read of a property the set lacks, or a failed write, throws the
// host's status; a write of a property the host does not know is left out,
// since a host that has no such property has no use for its value.

#include "ofx/api/OfxCore.h"
#include "ofx/api/OfxImageEffect.h"
#include "ofx/api/OfxProperty.h"

#include <initializer_list>
#include <optional>
#include <string_view>

namespace skrivo {

class PropertySet {
public:
  // Throws kOfxStatErrBadHandle for a null set.
  PropertySet(const OfxPropertySuiteV1& suite, OfxPropertySetHandle set);

  void setString(const char* name, const char* value) const;
  void setStrings(const char* name, std::initializer_list<const char*> values) const;
  void setInt(const char* name, int value) const;
  void setPointer(const char* name, void* value) const;

  // The host's own text, valid as long as the set is.
  std::string_view string(const char* name) const;
  int integer(const char* name) const;
  double real(const char* name) const;
  void* pointer(const char* name) const;
  OfxRectI rectangle(const char* name) const;
  // None when the set lacks the property.
  std::optional<double> findReal(const char* name) const;

  OfxPropertySetHandle handle() const { return set_; }

private:
  const OfxPropertySuiteV1& suite_;
  OfxPropertySetHandle set_;
};

struct HostSuites;

// The property set of an image effect's descriptor or instance.
PropertySet effectProperties(const HostSuites& host, OfxImageEffectHandle effect);

} // namespace skrivo
