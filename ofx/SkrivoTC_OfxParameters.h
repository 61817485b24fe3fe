#pragma once

// The effect's three parameters as an OpenFX plug-in defines and reads them,
// with the module's labels, hints and defaults.

#include "ofx/api/OfxImageEffect.h"
#include "ofx/api/OfxParam.h"

#include <string>

namespace skrivo {

struct HostSuites;

// The parameters as the host holds them at one time.
struct EffectTexts {
  std::string start;
  bool dropFrame;
  std::string offset;

  bool operator==(const EffectTexts&) const = default;
};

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

// The parameters at `time`; throws the host's status when one cannot be read.
EffectTexts readParameters(const HostSuites& host, const ParameterHandles& parameters, OfxTime time);

} // namespace skrivo
