/*
 * Looks up an instance's clips and wraps the images fetched from them, so that each is released
 * when its wrapper goes. A render constructs a FetchedImage, asks present(), and only then reads
 * view() or sameLayout(), which both need a handle. The view points into the host's pixels, so the
 * FetchedImage must outlive its use.
 */
#include "ofx/SkrivoTC_OfxImages.h"

#include "ofx/SkrivoTC_OfxHostSuites.h"
#include "ofx/SkrivoTC_OfxProperties.h"
#include "ofx/SkrivoTC_OfxStatus.h"

namespace skrivo {

[[gnu::hot]] std::pair<OfxImageClipHandle, OfxPropertySetHandle> clipOf(const HostSuites& host,
                                                                        OfxImageEffectHandle instance, const char* name) {
  OfxImageClipHandle clip = nullptr;
  OfxPropertySetHandle properties = nullptr;
  ofxCheck(ofxRequire(host.imageEffect->clipGetHandle, kOfxStatErrMissingHostFeature)(instance, name, &clip, &properties));
  ofxRequire(clip);
  // The clip's property set is asked for separately when clipGetHandle left it null.
  if (!properties) {
    ofxCheck(ofxRequire(host.imageEffect->clipGetPropertySet, kOfxStatErrMissingHostFeature)(clip, &properties));
  }
  return {clip, &ofxRequire(properties)};
}

[[gnu::hot]] FetchedImage::FetchedImage(const HostSuites& host, OfxImageClipHandle clip, OfxTime time) : host_(host) {
  const OfxStatus status =
      ofxRequire(host.imageEffect->clipGetImage, kOfxStatErrMissingHostFeature)(clip, time, nullptr, &handle_);
  if (status != kOfxStatOK) {
    // Whatever the host wrote to the handle is dropped on any status but OK, so present() is false
    // and the destructor releases nothing.
    handle_ = nullptr;
  }
}

[[gnu::hot]] FetchedImage::~FetchedImage() {
  if (handle_ && host_.imageEffect->clipReleaseImage) {
    host_.imageEffect->clipReleaseImage(handle_);
  }
}

[[gnu::hot]] ImageView FetchedImage::view() const {
  const PropertySet image(*host_.property, handle_);
  const ImageView view{static_cast<uint8_t*>(image.pointer(kOfxImagePropData)), image.integer(kOfxImagePropRowBytes),
                       image.rectangle(kOfxImagePropBounds),
                       pixelBytesOf(image.string(kOfxImageEffectPropComponents),
                                    image.string(kOfxImageEffectPropPixelDepth))};
  // A pixel size of 0 marks a layout that pixelBytesOf does not know. It is tested first because
  // it would make the row span 0 and let rowsFit pass on any non-null data.
  if (view.pixelBytes == 0 || !rowsFit(view)) {
    throw OfxFailure(kOfxStatErrImageFormat);
  }
  return view;
}

// Equal pixel sizes would not be enough: RGBA bytes and float alpha both take 4 bytes.
[[gnu::hot]] bool FetchedImage::sameLayout(const FetchedImage& other) const {
  const PropertySet image(*host_.property, handle_);
  const PropertySet otherImage(*host_.property, other.handle_);
  return image.string(kOfxImageEffectPropComponents) == otherImage.string(kOfxImageEffectPropComponents) &&
         image.string(kOfxImageEffectPropPixelDepth) == otherImage.string(kOfxImageEffectPropPixelDepth);
}

} // namespace skrivo
