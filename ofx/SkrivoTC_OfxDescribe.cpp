#include "ofx/SkrivoTC_OfxDescribe.h"

#include "ofx/SkrivoTC_OfxHostSuites.h"
#include "ofx/SkrivoTC_OfxParameters.h"
#include "ofx/SkrivoTC_OfxProperties.h"
#include "ofx/SkrivoTC_OfxStatus.h"

#include <string_view>

namespace skrivo {
namespace {

// Both clips take every layout the copy does. In a render of one field both
// images are the half-height image of that field's own rows, so that the copy
// is row for row: a clip that does not ask gets the field line-doubled.
void defineClip(const HostSuites& host, OfxImageEffectHandle descriptor, const char* name) {
  OfxPropertySetHandle handle = nullptr;
  ofxCheck(ofxRequire(host.imageEffect->clipDefine, kOfxStatErrMissingHostFeature)(descriptor, name, &handle));
  const PropertySet clip(*host.property, handle);
  clip.setStrings(kOfxImageEffectPropSupportedComponents,
                  {kOfxImageComponentRGBA, kOfxImageComponentRGB, kOfxImageComponentAlpha});
  clip.setInt(kOfxImageEffectPropSupportsTiles, 1);
  clip.setInt(kOfxImageEffectPropTemporalClipAccess, 0);
  clip.setString(kOfxImageClipPropFieldExtraction, kOfxImageFieldSingle);
}

} // namespace

void describeEffect(const HostSuites& host, OfxImageEffectHandle descriptor) {
  const PropertySet effect = effectProperties(host, descriptor);
  effect.setString(kOfxPropLabel, "Skrivo Timecode");
  effect.setString(kOfxPropShortLabel, "Skrivo Timecode");
  effect.setString(kOfxPropLongLabel, "Skrivo Timecode");
  effect.setString(kOfxImageEffectPluginPropGrouping, "Orvanta");
  effect.setString(kOfxPropPluginDescription,
                   "Sends each frame's timecode to the Skrivo tablet over MIDI; the picture passes unchanged");
  effect.setStrings(kOfxImageEffectPropSupportedContexts, {kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral});
  effect.setStrings(kOfxImageEffectPropSupportedPixelDepths, {kOfxBitDepthByte, kOfxBitDepthShort, kOfxBitDepthFloat});
  // Renders of any instances on any threads at once: each instance guards its
  // own state, and the link, copy threads and frame order are shared safely.
  effect.setString(kOfxImageEffectPluginRenderThreadSafety, kOfxImageEffectRenderFullySafe);
  // A frame is one render: the copy bands it on threads of its own, and the
  // frame is sent once rather than once a tile.
  effect.setInt(kOfxImageEffectPluginPropHostFrameThreading, 0);
  effect.setInt(kOfxImageEffectPluginPropSingleInstance, 0);
  effect.setInt(kOfxImageEffectPropSupportsTiles, 1);
  effect.setInt(kOfxImageEffectPropSupportsMultiResolution, 1);
  effect.setInt(kOfxImageEffectPropTemporalClipAccess, 0);
  // The copy is byte for byte: the source is fetched as the output is.
  effect.setInt(kOfxImageEffectPropSupportsMultipleClipDepths, 0);
  effect.setInt(kOfxImageEffectPropSupportsMultipleClipPARs, 0);
  // Both fields at once are copied as well as one.
  effect.setInt(kOfxImageEffectPluginPropFieldRenderTwiceAlways, 0);
}

void describeInContext(const HostSuites& host, OfxImageEffectHandle descriptor, OfxPropertySetHandle inArgs) {
  ofxRequire(descriptor);
  const std::string_view context = PropertySet(*host.property, inArgs).string(kOfxImageEffectPropContext);
  if (context != kOfxImageEffectContextFilter && context != kOfxImageEffectContextGeneral) {
    throw OfxFailure(kOfxStatErrUnsupported);
  }
  defineClip(host, descriptor, kOfxImageEffectSimpleSourceClipName);
  defineClip(host, descriptor, kOfxImageEffectOutputClipName);
  OfxParamSetHandle parameters = nullptr;
  ofxCheck(ofxRequire(host.imageEffect->getParamSet, kOfxStatErrMissingHostFeature)(descriptor, &parameters));
  defineParameters(host, parameters);
}

} // namespace skrivo
