// The plug-in's entry points, the only names it exports, and the one entry
// through which the host calls every action. Each action answers a status;
// nothing thrown inside reaches the host. Load, describe and
// describe-in-context start nothing and print nothing.

#include "effect/SkrivoTC_UpdateStart.h"
#include "ofx/SkrivoTC_OfxDescribe.h"
#include "ofx/SkrivoTC_OfxHostSuites.h"
#include "ofx/SkrivoTC_OfxInstance.h"
#include "ofx/SkrivoTC_OfxProperties.h"
#include "ofx/SkrivoTC_OfxStatus.h"
#include "ofx/api/OfxImageEffect.h"

#include <memory>
#include <string_view>

namespace skrivo {
namespace {

[[gnu::hot]] OfxEffectInstance& instanceOf(const HostSuites& host, OfxImageEffectHandle effect) {
  return ofxRequire(static_cast<OfxEffectInstance*>(effectProperties(host, effect).pointer(kOfxPropInstanceData)));
}

void createInstance(const HostSuites& host, OfxImageEffectHandle effect) {
  const PropertySet properties = effectProperties(host, effect);
  auto instance = std::make_unique<OfxEffectInstance>(effect);
  properties.setPointer(kOfxPropInstanceData, instance.get());
  instance.release();
}

// The last instance lets the process's link and threads go; their threads are
// joined before this returns.
void destroyInstance(const HostSuites& host, OfxImageEffectHandle effect) {
  const PropertySet properties = effectProperties(host, effect);
  std::unique_ptr<OfxEffectInstance> instance(static_cast<OfxEffectInstance*>(properties.pointer(kOfxPropInstanceData)));
  properties.setPointer(kOfxPropInstanceData, nullptr);
}

[[gnu::hot]] OfxStatus runAction(std::string_view action, OfxImageEffectHandle effect, OfxPropertySetHandle inArgs) {
  // The one action of every frame first.
  if (action == kOfxImageEffectActionRender) {
    const HostSuites& host = hostSuites();
    instanceOf(host, effect).render(host, inArgs);
    return kOfxStatOK;
  }
  if (action == kOfxActionLoad) {
    loadHostSuites();
    return kOfxStatOK;
  }
  if (action == kOfxActionUnload) {
    // No thread of the plug-in is left once the host unloads it.
    stopUpdateCheck();
    unloadHostSuites();
    return kOfxStatOK;
  }
  const HostSuites& host = hostSuites();
  if (action == kOfxActionDescribe) {
    describeEffect(host, effect);
  } else if (action == kOfxImageEffectActionDescribeInContext) {
    describeInContext(host, effect, inArgs);
  } else if (action == kOfxActionCreateInstance) {
    createInstance(host, effect);
  } else if (action == kOfxActionDestroyInstance) {
    destroyInstance(host, effect);
  } else if (action == kOfxActionInstanceChanged) {
    instanceOf(host, effect).valuesChanged(host, inArgs);
  } else {
    // Never an identity either (a host would skip the render, and the tablet
    // would get nothing): every other action keeps the host's default.
    return kOfxStatReplyDefault;
  }
  return kOfxStatOK;
}

[[gnu::hot]] OfxStatus mainEntry(const char* action, const void* handle, OfxPropertySetHandle inArgs, OfxPropertySetHandle) {
  if (!action) {
    return kOfxStatErrBadHandle;
  }
  // The handle of an image effect's actions is its descriptor or instance.
  auto* effect = static_cast<OfxImageEffectHandle>(const_cast<void*>(handle));
  return ofxGuarded(action, [&] { return runAction(action, effect, inArgs); });
}

void setHost(OfxHost* host) { setOfxHost(host); }

OfxPlugin plugin{kOfxImageEffectPluginApi, kOfxImageEffectPluginApiVersion, "com.orvanta.SkrivoTimecode",
                 SKRIVO_VERSION_MAJOR,     SKRIVO_VERSION_MINOR,            setHost,
                 mainEntry};

} // namespace
} // namespace skrivo

OfxStatus OfxSetHost(const OfxHost* host) {
  skrivo::setOfxHost(host);
  return kOfxStatOK;
}

int OfxGetNumberOfPlugins(void) { return 1; }

OfxPlugin* OfxGetPlugin(int nth) { return nth == 0 ? &skrivo::plugin : nullptr; }
