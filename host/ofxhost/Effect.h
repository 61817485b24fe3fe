#pragma once

#include "host/ofxhost/Parameters.h"
#include "host/ofxhost/PropertySet.h"
#include "ofx/api/OfxImageEffect.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace host::ofxhost {

class Effect;

// A clip of a descriptor (what the plug-in asks of it) or of an instance (what it gets).
class Clip {
public:
  Clip(std::string name, Effect& owner);
  Clip(const Clip& other, Effect& owner);
  ~Clip() { magic_ = 0; }
  Clip(const Clip&) = delete;
  Clip& operator=(const Clip&) = delete;

  OfxImageClipHandle handle() { return reinterpret_cast<OfxImageClipHandle>(this); }
  static Clip* fromHandle(OfxImageClipHandle handle);

  const std::string& name() const { return name_; }
  Effect& owner() const { return owner_; }
  PropertySet& properties() { return properties_; }
  const PropertySet& properties() const { return properties_; }

private:
  static constexpr std::uint32_t kMagic = 0x0F78C117;

  std::uint32_t magic_ = kMagic;
  std::string name_;
  Effect& owner_;
  PropertySet properties_;
};

// An image fetched from a clip: its property set (the handle the plug-in holds) over pixels
// the fetcher keeps alive until the plug-in releases it.
struct FetchedImage {
  PropertySet properties;
  std::shared_ptr<const void> pixels;
};

// Where an instance's clips get their images: the render in progress.
class ImageFetcher {
public:
  virtual ~ImageFetcher() = default;
  // Null, with a status, when there is no image of the clip at that time.
  virtual std::unique_ptr<FetchedImage> fetch(const Clip& clip, OfxTime time, OfxStatus& status) = 0;
};

// An image effect: the plug-in's descriptor, a descriptor in one context, or an instance.
class Effect {
public:
  enum class Kind { descriptor, instance };

  Effect(); // the plug-in's descriptor
  // A descriptor for a context, made from the plug-in's, or an instance made from that,
  // whose sets take no properties from the plug-in but values of those they hold.
  Effect(const Effect& from, Kind kind);
  ~Effect() { magic_ = 0; }
  Effect& operator=(const Effect&) = delete;

  OfxImageEffectHandle handle() { return reinterpret_cast<OfxImageEffectHandle>(this); }
  static Effect* fromHandle(OfxImageEffectHandle handle);

  Kind kind() const { return kind_; }
  PropertySet& properties() { return properties_; }
  const PropertySet& properties() const { return properties_; }
  ParamSet& params() { return params_; }
  const std::vector<std::unique_ptr<Clip>>& clips() const { return clips_; }
  Clip* clip(const std::string& name);
  // Null when the name is taken.
  Clip* defineClip(const std::string& name);

  void setFetcher(ImageFetcher* fetcher) { fetcher_ = fetcher; }
  ImageFetcher* fetcher() const { return fetcher_; }

private:
  static constexpr std::uint32_t kMagic = 0x0F78EFFC;

  std::uint32_t magic_ = kMagic;
  Kind kind_;
  PropertySet properties_;
  ParamSet params_;
  std::vector<std::unique_ptr<Clip>> clips_;
  ImageFetcher* fetcher_ = nullptr;
};

// Images the plug-in holds, by handle, until it releases them. Any thread.
void keepImage(std::unique_ptr<FetchedImage> image);
// False for a handle that is no image the plug-in holds.
bool releaseImage(OfxPropertySetHandle handle);
// How many fetched images are not yet released.
std::size_t imagesHeld();

} // namespace host::ofxhost
