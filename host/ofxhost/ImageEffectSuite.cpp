// The image effect suite over Effect, Clip and the renders' images. Image memory is plain
// heap memory that stays where it is while unlocked.
#include "host/ofxhost/Effect.h"
#include "host/ofxhost/Suites.h"

#include <cstdlib>

// What an image memory handle points to: a small record apart from the block itself, freed
// together with it in imageMemoryFree.
struct OfxImageMemoryStruct {
  void* bytes;
};

namespace host::ofxhost {
namespace {

// The handle is checked before the output pointer, so a call wrong in both answers
// kOfxStatErrBadHandle. The other calls on effects and clips keep this order.
OfxStatus getPropertySet(OfxImageEffectHandle handle, OfxPropertySetHandle* properties) {
  Effect* effect = Effect::fromHandle(handle);
  if (!effect) {
    return kOfxStatErrBadHandle;
  }
  if (!properties) {
    return kOfxStatErrValue;
  }
  *properties = effect->properties().handle();
  return kOfxStatOK;
}

OfxStatus getParamSet(OfxImageEffectHandle handle, OfxParamSetHandle* params) {
  Effect* effect = Effect::fromHandle(handle);
  if (!effect) {
    return kOfxStatErrBadHandle;
  }
  if (!params) {
    return kOfxStatErrValue;
  }
  *params = effect->params().handle();
  return kOfxStatOK;
}

OfxStatus clipDefine(OfxImageEffectHandle handle, const char* name, OfxPropertySetHandle* properties) {
  Effect* effect = Effect::fromHandle(handle);
  if (!effect) {
    return kOfxStatErrBadHandle;
  }
  // Clips can be defined only while describing; an instance has the clips its descriptor had, and
  // asking for more answers kOfxStatErrValue.
  if (!name || effect->kind() != Effect::Kind::descriptor) {
    return kOfxStatErrValue;
  }
  Clip* clip = effect->defineClip(name);
  if (!clip) {
    return kOfxStatErrExists;
  }
  // The property set is optional here: a plug-in may define a clip and pass null.
  if (properties) {
    *properties = clip->properties().handle();
  }
  return kOfxStatOK;
}

OfxStatus clipGetHandle(OfxImageEffectHandle handle, const char* name, OfxImageClipHandle* clipHandle,
                        OfxPropertySetHandle* properties) {
  Effect* effect = Effect::fromHandle(handle);
  if (!effect) {
    return kOfxStatErrBadHandle;
  }
  // A null name is treated like a name that no clip has. Both outputs below may be null, so a
  // plug-in can ask for just the one it needs.
  Clip* clip = name ? effect->clip(name) : nullptr;
  if (!clip) {
    return kOfxStatErrUnknown;
  }
  if (clipHandle) {
    *clipHandle = clip->handle();
  }
  if (properties) {
    *properties = clip->properties().handle();
  }
  return kOfxStatOK;
}

OfxStatus clipGetPropertySet(OfxImageClipHandle handle, OfxPropertySetHandle* properties) {
  Clip* clip = Clip::fromHandle(handle);
  if (!clip) {
    return kOfxStatErrBadHandle;
  }
  if (!properties) {
    return kOfxStatErrValue;
  }
  *properties = clip->properties().handle();
  return kOfxStatOK;
}

// The region asked for is ignored: the image is the clip's whole frame, which holds it.
OfxStatus clipGetImage(OfxImageClipHandle handle, OfxTime time, const OfxRectD*, OfxPropertySetHandle* image) {
  Clip* clip = Clip::fromHandle(handle);
  if (!clip) {
    return kOfxStatErrBadHandle;
  }
  if (!image) {
    return kOfxStatErrValue;
  }
  ImageFetcher* fetcher = clip->owner().fetcher();
  // A clip with nothing connected has no image.
  if (!fetcher || clip->properties().integer(kOfxImageClipPropConnected).value_or(0) == 0) {
    return kOfxStatFailed;
  }
  // The fetcher has to replace this value whenever it returns null, as the plug-in would otherwise
  // be told kOfxStatOK without getting an image.
  OfxStatus status = kOfxStatOK;
  std::unique_ptr<FetchedImage> fetched = fetcher->fetch(*clip, time, status);
  if (!fetched) {
    return status;
  }
  *image = fetched->properties.handle();
  // The table of held images now owns it. The handle written above stays good because the image
  // itself does not move, only the pointer to it.
  keepImage(std::move(fetched));
  return kOfxStatOK;
}

OfxStatus clipReleaseImage(OfxPropertySetHandle image) {
  return releaseImage(image) ? kOfxStatOK : kOfxStatErrBadHandle;
}

// The region is the same at any time and for each clip of the effect: the project size from the
// origin, so 1920 by 1080 gives {0, 0, 1920, 1080}.
OfxStatus clipGetRegionOfDefinition(OfxImageClipHandle handle, OfxTime, OfxRectD* bounds) {
  Clip* clip = Clip::fromHandle(handle);
  if (!clip) {
    return kOfxStatErrBadHandle;
  }
  if (!bounds) {
    return kOfxStatErrValue;
  }
  const std::optional<PropertyValues> size = clip->owner().properties().get(kOfxImageEffectPropProjectSize);
  // This points into the local copy of the values, so size has to outlive it. A property that is
  // missing, or is not exactly two doubles, ends in kOfxStatFailed.
  const auto* sides = size ? std::get_if<std::vector<double>>(&*size) : nullptr;
  if (!sides || sides->size() != 2) {
    return kOfxStatFailed;
  }
  *bounds = {0, 0, (*sides)[0], (*sides)[1]};
  return kOfxStatOK;
}

// Zero tells the plug-in to go on; this host does not interrupt a render.
int abortRender(OfxImageEffectHandle) { return 0; }

OfxStatus imageMemoryAlloc(OfxImageEffectHandle, size_t bytes, OfxImageMemoryHandle* memory) {
  if (!memory) {
    return kOfxStatErrValue;
  }
  // malloc(0) may return null, which would look like a lack of memory, so at least one byte is
  // asked for. The effect handle is not used: the block stays until the plug-in frees it.
  void* allocated = std::malloc(bytes ? bytes : 1);
  if (!allocated) {
    return kOfxStatErrMemory;
  }
  *memory = new OfxImageMemoryStruct{allocated};
  return kOfxStatOK;
}

OfxStatus imageMemoryFree(OfxImageMemoryHandle memory) {
  if (!memory) {
    return kOfxStatErrBadHandle;
  }
  std::free(memory->bytes);
  delete memory;
  return kOfxStatOK;
}

// Locks are not counted. The block never moves, so each lock gives the same address and unlocking
// only checks the handle.
OfxStatus imageMemoryLock(OfxImageMemoryHandle memory, void** bytes) {
  if (!memory) {
    return kOfxStatErrBadHandle;
  }
  if (!bytes) {
    return kOfxStatErrValue;
  }
  *bytes = memory->bytes;
  return kOfxStatOK;
}

OfxStatus imageMemoryUnlock(OfxImageMemoryHandle memory) { return memory ? kOfxStatOK : kOfxStatErrBadHandle; }

} // namespace

const OfxImageEffectSuiteV1& imageEffectSuite() {
  // The entries are positional and must follow the member order of OfxImageEffectSuiteV1. The
  // table is static because plug-ins keep the pointer they are given.
  static const OfxImageEffectSuiteV1 suite{
      getPropertySet,  getParamSet,      clipDefine,        clipGetHandle,   clipGetPropertySet,
      clipGetImage,    clipReleaseImage, clipGetRegionOfDefinition, abortRender, imageMemoryAlloc,
      imageMemoryFree, imageMemoryLock,  imageMemoryUnlock,
  };
  return suite;
}

} // namespace host::ofxhost
