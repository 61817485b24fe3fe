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

// Defines the parameters on a descriptor's parameter set.
void defineParameters(const HostSuites& host, OfxParamSetHandle parameters);

// The instance's parameters at `time`; throws the host's status when one
// cannot be read.
EffectTexts readParameters(const HostSuites& host, OfxImageEffectHandle instance, OfxTime time);

} // namespace skrivo
