#pragma once

// The effect's three parameters as an OpenFX plug-in defines and reads them,
// with the module's labels, hints and defaults.

#include "ofx/api/OfxImageEffect.h"
#include "ofx/api/OfxParam.h"

#include <string>
#include <string_view>

namespace skrivo {

struct HostSuites;

// The parameters as the host holds them at one time.
struct EffectTexts {
  std::string start;
  bool dropFrame;
  std::string offset;
};

// The parameters as the host answered: its texts, valid until it is asked again.
struct HostTexts {
  std::string_view start;
  bool dropFrame;
  std::string_view offset;
};

// Whether `kept` holds the texts the host answered.
bool sameTexts(const EffectTexts& kept, const HostTexts& read);
// A copy of what the host answered.
EffectTexts copyOf(const HostTexts& read);
// As the module reads its texts: an empty one or one that is not UTF-8 counts
// as 00:00:00:00.
EffectTexts effectTexts(const HostTexts& read);

// An instance's parameters, as the host hands them out for its lifetime.
struct ParameterHandles {
  OfxParamHandle start;
  OfxParamHandle dropFrame;
  OfxParamHandle offset;
};

// Defines the parameters on a descriptor's parameter set.
void defineParameters(const HostSuites& host, OfxParamSetHandle parameters);

// The instance's parameters; throws the host's status when one is missing.
ParameterHandles parameterHandles(const HostSuites& host, OfxImageEffectHandle instance);

// The parameters at `time`, nothing copied; throws the host's status when one
// cannot be read.
HostTexts readParameters(const HostSuites& host, const ParameterHandles& parameters, OfxTime time);

} // namespace skrivo
