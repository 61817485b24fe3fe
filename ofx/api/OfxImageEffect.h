// The image effect API, the one plug-in API layered on the OpenFX core: its actions, its
// contexts, clips and images, and the image effect suite.
#pragma once

#include "ofx/api/OfxCore.h"
#include "ofx/api/OfxParam.h"

#ifdef __cplusplus
extern "C" {
#endif

// The handles point to structs that are only declared, so a plug-in can pass them back but not
// look inside. The separate struct tags let the compiler reject a clip where an effect is wanted.
// A descriptor and an instance share this one type, so mixing those two up still compiles.
typedef struct OfxImageEffectStruct* OfxImageEffectHandle;
typedef struct OfxImageClipStruct* OfxImageClipHandle;
// Not an address to write to: imageMemoryLock gives the pointer for it.
typedef struct OfxImageMemoryStruct* OfxImageMemoryHandle;

// The pluginApi and apiVersion of an image effect's OfxPlugin.
#define kOfxImageEffectPluginApi "OfxImageEffectPluginAPI"
// A number, unlike the API name, because it fills OfxPlugin::apiVersion. The version of a suite is
// a separate number, passed to fetchSuite.
#define kOfxImageEffectPluginApiVersion 1

// Passed to fetchSuite with version 1; the const void* that comes back is then read as an
// OfxImageEffectSuiteV1.
#define kOfxImageEffectSuite "OfxImageEffectSuite"

// A host that cannot give an image in the depth or components it was asked for.
#define kOfxStatErrImageFormat ((int)1000)

// Actions.
#define kOfxImageEffectActionDescribeInContext "OfxImageEffectActionDescribeInContext"
#define kOfxImageEffectActionGetRegionOfDefinition "OfxImageEffectActionGetRegionOfDefinition"
#define kOfxImageEffectActionGetRegionsOfInterest "OfxImageEffectActionGetRegionsOfInterest"
#define kOfxImageEffectActionGetTimeDomain "OfxImageEffectActionGetTimeDomain"
#define kOfxImageEffectActionGetFramesNeeded "OfxImageEffectActionGetFramesNeeded"
#define kOfxImageEffectActionGetClipPreferences "OfxImageEffectActionGetClipPreferences"
// Lets the plug-in name a clip, and a time on it, whose image stands in for the output, so the
// host can leave out the render.
#define kOfxImageEffectActionIsIdentity "OfxImageEffectActionIsIdentity"
#define kOfxImageEffectActionRender "OfxImageEffectActionRender"
// Begin and end bracket the renders of a sequence, which makes them the place for work shared by
// its frames.
#define kOfxImageEffectActionBeginSequenceRender "OfxImageEffectActionBeginSequenceRender"
#define kOfxImageEffectActionEndSequenceRender "OfxImageEffectActionEndSequenceRender"

// Contexts.
#define kOfxImageEffectContextGenerator "OfxImageEffectContextGenerator"
#define kOfxImageEffectContextFilter "OfxImageEffectContextFilter"
#define kOfxImageEffectContextGeneral "OfxImageEffectContextGeneral"
#define kOfxImageEffectContextTransition "OfxImageEffectContextTransition"
#define kOfxImageEffectContextPaint "OfxImageEffectContextPaint"
#define kOfxImageEffectContextRetimer "OfxImageEffectContextRetimer"

// Clip names every filter has.
#define kOfxImageEffectOutputClipName "Output"
// Clips are matched by this text, so clipDefine and clipGetHandle must be given the same name.
#define kOfxImageEffectSimpleSourceClipName "Source"

// Pixel depths.
#define kOfxBitDepthNone "OfxBitDepthNone"
#define kOfxBitDepthByte "OfxBitDepthByte"
#define kOfxBitDepthShort "OfxBitDepthShort"
// Half and short both take two bytes a component, so the size alone can't tell them apart; the
// depth string has to be compared.
#define kOfxBitDepthHalf "OfxBitDepthHalf"
#define kOfxBitDepthFloat "OfxBitDepthFloat"

// Pixel components.
#define kOfxImageComponentNone "OfxImageComponentNone"
#define kOfxImageComponentRGBA "OfxImageComponentRGBA"
#define kOfxImageComponentRGB "OfxImageComponentRGB"
#define kOfxImageComponentAlpha "OfxImageComponentAlpha"

// Premultiplication.
#define kOfxImageOpaque "OfxImageOpaque"
// The macro and its text are spelled differently, and only the text reaches the host. In a
// premultiplied image a red of 0.8 at alpha 0.5 is stored as 0.4.
#define kOfxImagePreMultiplied "OfxImageAlphaPremultiplied"
#define kOfxImageUnPreMultiplied "OfxImageAlphaUnPremultiplied"

// Field orders and field extraction.
#define kOfxImageFieldNone "OfxFieldNone"
#define kOfxImageFieldBoth "OfxFieldBoth"
#define kOfxImageFieldLower "OfxFieldLower"
#define kOfxImageFieldUpper "OfxFieldUpper"
#define kOfxImageFieldSingle "OfxFieldSingle"
#define kOfxImageFieldDoubled "OfxFieldDoubled"

// Render thread safety.
#define kOfxImageEffectRenderUnsafe "OfxImageEffectRenderUnsafe"
// Instances may render at the same time, but one instance renders one call at a time.
#define kOfxImageEffectRenderInstanceSafe "OfxImageEffectRenderInstanceSafe"
// Renders may also overlap on a single instance, so whatever they share there needs its own
// locking.
#define kOfxImageEffectRenderFullySafe "OfxImageEffectRenderFullySafe"

// Host properties.
#define kOfxImageEffectHostPropIsBackground "OfxImageEffectHostPropIsBackground"

// Plug-in descriptor properties.
#define kOfxImageEffectPropSupportedContexts "OfxImageEffectPropSupportedContexts"
#define kOfxImageEffectPropSupportedPixelDepths "OfxImageEffectPropSupportedPixelDepths"
#define kOfxImageEffectPropSupportedComponents "OfxImageEffectPropSupportedComponents"
#define kOfxImageEffectPluginPropGrouping "OfxImageEffectPluginPropGrouping"
#define kOfxImageEffectPluginPropSingleInstance "OfxImageEffectPluginPropSingleInstance"
#define kOfxImageEffectPluginRenderThreadSafety "OfxImageEffectPluginRenderThreadSafety"
// When set, the host may split one frame among threads, and render is then called several times
// for that frame with different windows.
#define kOfxImageEffectPluginPropHostFrameThreading "OfxImageEffectPluginPropHostFrameThreading"
#define kOfxImageEffectPluginPropFieldRenderTwiceAlways "OfxImageEffectPluginPropFieldRenderTwiceAlways"
// The text has no "Supports", unlike the macro and the multiple-PARs property beside it. Hosts
// look properties up by this text, so it must stay as it is.
#define kOfxImageEffectPropSupportsMultipleClipDepths "OfxImageEffectPropMultipleClipDepths"
#define kOfxImageEffectPropSupportsMultipleClipPARs "OfxImageEffectPropSupportsMultipleClipPARs"
#define kOfxImageEffectPropSupportsMultiResolution "OfxImageEffectPropSupportsMultiResolution"
#define kOfxImageEffectPropSupportsTiles "OfxImageEffectPropSupportsTiles"
#define kOfxImageEffectPropTemporalClipAccess "OfxImageEffectPropTemporalClipAccess"

// Instance properties.
#define kOfxImageEffectPropContext "OfxImageEffectPropContext"
#define kOfxImageEffectInstancePropSequentialRender "OfxImageEffectInstancePropSequentialRender"
// The project an instance is in, in canonical coordinates, and its length in frames.
#define kOfxImageEffectPropProjectSize "OfxImageEffectPropProjectSize"
#define kOfxImageEffectPropProjectExtent "OfxImageEffectPropProjectExtent"
#define kOfxImageEffectPropProjectOffset "OfxImageEffectPropProjectOffset"
#define kOfxImageEffectPropProjectPixelAspectRatio "OfxImageEffectPropProjectPixelAspectRatio"
#define kOfxImageEffectInstancePropEffectDuration "OfxImageEffectInstancePropEffectDuration"

// Clip properties.
#define kOfxImageEffectPropPixelDepth "OfxImageEffectPropPixelDepth"
#define kOfxImageEffectPropComponents "OfxImageEffectPropComponents"
// What the clip held before the host converted it to the depth and components the effect sees.
#define kOfxImageClipPropUnmappedPixelDepth "OfxImageClipPropUnmappedPixelDepth"
#define kOfxImageClipPropUnmappedComponents "OfxImageClipPropUnmappedComponents"
#define kOfxImageEffectPropPreMultiplication "OfxImageEffectPropPreMultiplication"
#define kOfxImageClipPropOptional "OfxImageClipPropOptional"
#define kOfxImageClipPropIsMask "OfxImageClipPropIsMask"
#define kOfxImageClipPropConnected "OfxImageClipPropConnected"
#define kOfxImageClipPropFieldOrder "OfxImageClipPropFieldOrder"
#define kOfxImageClipPropFieldExtraction "OfxImageClipPropFieldExtraction"
#define kOfxImageEffectPropFrameRate "OfxImageEffectPropFrameRate"
#define kOfxImageEffectPropFrameRange "OfxImageEffectPropFrameRange"

// Image properties. Bounds are in pixels; row bytes is the distance in bytes from one row to
// the next up, and may be negative (rows stored top down). Data points at the pixel
// (bounds.x1, bounds.y1).
#define kOfxImagePropData "OfxImagePropData"
#define kOfxImagePropBounds "OfxImagePropBounds"
#define kOfxImagePropRegionOfDefinition "OfxImagePropRegionOfDefinition"
// Signed, and counted in bytes: pixel (x, y) lies at data + (y - y1) * rowBytes + (x - x1) *
// bytesPerPixel. With x1 10, y1 20, row bytes -400 and 4 bytes a pixel, pixel (12, 21) is at data
// - 400 + 8, that is data - 392.
#define kOfxImagePropRowBytes "OfxImagePropRowBytes"
#define kOfxImagePropPixelAspectRatio "OfxImagePropPixelAspectRatio"
#define kOfxImagePropField "OfxImagePropField"
#define kOfxImagePropUniqueIdentifier "OfxImagePropUniqueIdentifier"

// Render arguments (also of the sequence render and is-identity actions).
#define kOfxImageEffectPropRenderWindow "OfxImageEffectPropRenderWindow"
// Two doubles, x then y. At 0.5 a canonical width of 1920 with square pixels becomes 960 pixels,
// so sizes given in canonical units must be scaled before drawing.
#define kOfxImageEffectPropRenderScale "OfxImageEffectPropRenderScale"
#define kOfxImageEffectPropFieldToRender "OfxImageEffectPropFieldToRender"
#define kOfxImageEffectPropFrameStep "OfxImageEffectPropFrameStep"
#define kOfxImageEffectPropSequentialRenderStatus "OfxImageEffectPropSequentialRenderStatus"
#define kOfxImageEffectPropInteractiveRenderStatus "OfxImageEffectPropInteractiveRenderStatus"

// A table the host fills and the plug-in calls by position. The order and signatures of the
// members are the binary contract: moving, adding or removing one in the middle would make later
// calls land on the wrong function.
typedef struct OfxImageEffectSuiteV1 {
  OfxStatus (*getPropertySet)(OfxImageEffectHandle imageEffect, OfxPropertySetHandle* propHandle);
  // A descriptor's set is for paramDefine, an instance's for paramGetHandle.
  OfxStatus (*getParamSet)(OfxImageEffectHandle imageEffect, OfxParamSetHandle* paramSet);
  OfxStatus (*clipDefine)(OfxImageEffectHandle imageEffect, const char* name, OfxPropertySetHandle* propertySet);
  OfxStatus (*clipGetHandle)(OfxImageEffectHandle imageEffect, const char* name, OfxImageClipHandle* clip,
                             OfxPropertySetHandle* propertySet);
  OfxStatus (*clipGetPropertySet)(OfxImageClipHandle clip, OfxPropertySetHandle* propHandle);
  // region null: the whole image. An image fetched is released once with clipReleaseImage.
  OfxStatus (*clipGetImage)(OfxImageClipHandle clip, OfxTime time, const OfxRectD* region,
                            OfxPropertySetHandle* imageHandle);
  // Takes the property set clipGetImage gave. The pixels behind kOfxImagePropData must not be
  // touched afterwards.
  OfxStatus (*clipReleaseImage)(OfxPropertySetHandle imageHandle);
  // The bounds are doubles in canonical coordinates, not the integer pixels of an image's bounds.
  OfxStatus (*clipGetRegionOfDefinition)(OfxImageClipHandle clip, OfxTime time, OfxRectD* bounds);
  // Answers a plain flag, not an OfxStatus: nonzero means stop rendering. Passed to ofxCheck, a 1
  // would be thrown as kOfxStatFailed.
  int (*abort)(OfxImageEffectHandle imageEffect);
  OfxStatus (*imageMemoryAlloc)(OfxImageEffectHandle instanceHandle, size_t nBytes,
                                OfxImageMemoryHandle* memoryHandle);
  OfxStatus (*imageMemoryFree)(OfxImageMemoryHandle memoryHandle);
  // The pointer written to returnedPtr holds until the matching imageMemoryUnlock; after that the
  // block has to be locked again for an address.
  OfxStatus (*imageMemoryLock)(OfxImageMemoryHandle memoryHandle, void** returnedPtr);
  OfxStatus (*imageMemoryUnlock)(OfxImageMemoryHandle memoryHandle);
} OfxImageEffectSuiteV1;

#ifdef __cplusplus
}
#endif
