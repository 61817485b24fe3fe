#pragma once

// What the plug-in tells a host that scans it: the effect, and its clips and
// parameters in each context. Nothing here starts anything.

#include "ofx/api/OfxImageEffect.h"

namespace skrivo {

struct HostSuites;

// The describe action on the plug-in's descriptor.
void describeEffect(const HostSuites& host, OfxImageEffectHandle descriptor);

// The describe-in-context action; throws kOfxStatErrUnsupported for a context
// other than Filter and General.
void describeInContext(const HostSuites& host, OfxImageEffectHandle descriptor, OfxPropertySetHandle inArgs);

} // namespace skrivo
