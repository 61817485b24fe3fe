#pragma once

// The host as the plug-in sees it: the host structure it was given and the
// suites it fetched from it at load. Set on the host's main thread before any
// instance exists; read from any thread after.

#include "ofx/api/OfxCore.h"
#include "ofx/api/OfxImageEffect.h"
#include "ofx/api/OfxMessage.h"
#include "ofx/api/OfxParam.h"
#include "ofx/api/OfxProperty.h"

namespace skrivo {

struct HostSuites {
  const OfxPropertySuiteV1* property;
  const OfxParameterSuiteV1* parameter;
  const OfxImageEffectSuiteV1* imageEffect;
  // Optional: a host without them shows no message, the log still has it.
  const OfxMessageSuiteV1* message;
  const OfxMessageSuiteV2* persistentMessage;
};

// From OfxSetHost or the plug-in's setHost; null forgets the host.
void setOfxHost(const OfxHost* host);

// At the load action: fetches the suites. Throws kOfxStatErrMissingHostFeature
// when no host was set or it lacks one the plug-in needs.
void loadHostSuites();

// At the unload action.
void unloadHostSuites();

// The suites fetched at load; throws kOfxStatErrMissingHostFeature before it.
const HostSuites& hostSuites();

} // namespace skrivo
