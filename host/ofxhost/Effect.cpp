/*
 * Holds the objects behind the effect, clip and image handles that a plug-in works with. A
 * descriptor starts empty and is filled by the plug-in; copying it gives a context's descriptor or
 * an instance, with clips of its own. Fetched images live apart from the effects, in one table
 * guarded by a mutex, from keepImage until releaseImage.
 */
#include "host/ofxhost/Effect.h"

#include <map>
#include <mutex>

namespace host::ofxhost {

Clip::Clip(std::string name, Effect& owner) : name_(std::move(name)), owner_(owner) {
  properties_.setGrowable(true);
  properties_.setString(kOfxPropType, kOfxTypeClip);
  properties_.setString(kOfxPropName, name_);
}

Clip::Clip(const Clip& other, Effect& owner) : name_(other.name_), owner_(owner), properties_(other.properties_) {}

Clip* Clip::fromHandle(OfxImageClipHandle handle) {
  // The handle is the object's own address; a null handle or one whose tag does not match gives
  // null, which the suite answers with kOfxStatErrBadHandle.
  auto* clip = reinterpret_cast<Clip*>(handle);
  return clip && clip->magic_ == kMagic ? clip : nullptr;
}

Effect::Effect() : kind_(Kind::descriptor) {
  properties_.setGrowable(true);
  properties_.setString(kOfxPropType, kOfxTypeImageEffect);
}

// The fetcher is not taken over from the source, so a new instance has none until setFetcher is
// called.
Effect::Effect(const Effect& from, Kind kind) : kind_(kind), properties_(from.properties_), params_(from.params_) {
  properties_.setGrowable(kind == Kind::descriptor);
  if (kind == Kind::instance) {
    properties_.setString(kOfxPropType, kOfxTypeImageEffectInstance);
  }
  for (const std::unique_ptr<Clip>& clip : from.clips_) {
    // Clips are rebuilt, not shared, because each refers to its owner, and that has to be the new
    // effect.
    clips_.push_back(std::make_unique<Clip>(*clip, *this));
    clips_.back()->properties().setGrowable(kind == Kind::descriptor);
  }
}

Effect* Effect::fromHandle(OfxImageEffectHandle handle) {
  auto* effect = reinterpret_cast<Effect*>(handle);
  return effect && effect->magic_ == kMagic ? effect : nullptr;
}

Clip* Effect::clip(const std::string& name) {
  for (const std::unique_ptr<Clip>& clip : clips_) {
    if (clip->name() == name) {
      return clip.get();
    }
  }
  return nullptr;
}

Clip* Effect::defineClip(const std::string& name) {
  // The vector holds pointers, so clip handles given out earlier stay valid when it grows.
  return clip(name) ? nullptr : clips_.emplace_back(std::make_unique<Clip>(name, *this)).get();
}

namespace {

struct HeldImages {
  std::mutex mutex;
  std::map<OfxPropertySetHandle, std::unique_ptr<FetchedImage>> images;
};

HeldImages& heldImages() {
  static HeldImages held;
  return held;
}

} // namespace

void keepImage(std::unique_ptr<FetchedImage> image) {
  HeldImages& held = heldImages();
  std::lock_guard lock(held.mutex);
  const OfxPropertySetHandle handle = image->properties.handle();
  held.images.emplace(handle, std::move(image));
}

bool releaseImage(OfxPropertySetHandle handle) {
  HeldImages& held = heldImages();
  std::lock_guard lock(held.mutex);
  // Erasing destroys the FetchedImage and with it this hold on the pixels. A second release of the
  // same handle erases nothing and gives false.
  return held.images.erase(handle) == 1;
}

std::size_t imagesHeld() {
  HeldImages& held = heldImages();
  std::lock_guard lock(held.mutex);
  return held.images.size();
}

} // namespace host::ofxhost
