#pragma once

#include "ofx/api/OfxCore.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace host::ofxhost {

// A pixel layout as OpenFX names it: a depth and the components of a pixel.
struct PixelFormat {
  std::string depth;      // kOfxBitDepthByte, kOfxBitDepthShort, kOfxBitDepthFloat
  std::string components; // kOfxImageComponentRGBA, kOfxImageComponentRGB, kOfxImageComponentAlpha
  std::size_t componentBytes() const;
  std::size_t componentCount() const;
  std::size_t pixelBytes() const { return componentBytes() * componentCount(); }
};

// The pixels of one image in memory, as a host lays them out: rows padded past their
// pixels, and stored bottom up (positive row bytes) or top down (negative).
class Picture {
public:
  Picture(const PixelFormat& format, int width, int height, bool topDown);

  const PixelFormat& format() const { return format_; }
  int width() const { return width_; }
  int height() const { return height_; }
  // The pixel (0, 0), the bottom left, and the distance in bytes from a row to the one above.
  void* origin() { return bytes_.data() + originOffset(); }
  int rowBytes() const { return topDown_ ? -static_cast<int>(stride_) : static_cast<int>(stride_); }

  // Values that differ from pixel to pixel and from seed to seed; floats stay finite.
  void fill(std::uint64_t seed);

  // Where `output`, rendered from this picture over what `before` held, is not this
  // picture's pixels inside `window` and `before`'s bytes outside it; nothing when it is.
  std::optional<std::string> differenceOf(const Picture& output, const Picture& before, const OfxRectI& window) const;

private:
  std::size_t originOffset() const { return topDown_ ? (static_cast<std::size_t>(height_) - 1) * stride_ : 0; }
  // The memory row of image row y.
  std::size_t memoryRow(int y) const { return static_cast<std::size_t>(topDown_ ? height_ - 1 - y : y); }

  PixelFormat format_;
  int width_;
  int height_;
  bool topDown_;
  std::size_t stride_;
  std::vector<std::uint8_t> bytes_;
};

} // namespace host::ofxhost
