#pragma once

// The host's clips and images as a render asks for them.

#include "ofx/SkrivoTC_OfxImageCopy.h"
#include "ofx/api/OfxImageEffect.h"

#include <utility>

namespace skrivo {

struct HostSuites;

// A clip of the instance and its property set; throws the host's status.
std::pair<OfxImageClipHandle, OfxPropertySetHandle> clipOf(const HostSuites& host, OfxImageEffectHandle instance,
                                                           const char* name);

// An image fetched from a clip at a time, released when it goes; none when the
// host has no image there (an unconnected clip).
class FetchedImage {
public:
  FetchedImage(const HostSuites& host, OfxImageClipHandle clip, OfxTime time);
  ~FetchedImage();
  FetchedImage(const FetchedImage&) = delete;
  FetchedImage& operator=(const FetchedImage&) = delete;

  bool present() const { return handle_ != nullptr; }

  // The image's pixels; throws kOfxStatErrImageFormat for a layout the copy
  // does not take or rows that overlap.
  ImageView view() const;

  // Both images hold the same components at the same depth.
  bool sameLayout(const FetchedImage& other) const;

private:
  const HostSuites& host_;
  OfxPropertySetHandle handle_ = nullptr;
};

} // namespace skrivo
