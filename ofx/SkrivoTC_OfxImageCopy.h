#pragma once

// The render's copy: the pixels of the render window from the source image to
// the output image, byte for byte, whatever their depth and components.

#include "ofx/api/OfxCore.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace skrivo {

class CopyPool;

// An image as the host hands it over: `data` is the pixel at (bounds.x1,
// bounds.y1), the row above lies `rowBytes` further on (fewer when negative).
struct ImageView {
  uint8_t* data;
  std::ptrdiff_t rowBytes;
  OfxRectI bounds;
  std::size_t pixelBytes;

  uint8_t* pixel(int x, int y) const {
    return data + std::ptrdiff_t{y - bounds.y1} * rowBytes + std::ptrdiff_t{x - bounds.x1} * std::ptrdiff_t(pixelBytes);
  }
};

// The bytes a pixel of these components and depth takes; 0 for a layout the
// plug-in does not take.
std::size_t pixelBytesOf(std::string_view components, std::string_view depth);

// The rows of the image hold its pixels without overlapping: its row bytes
// span at least a row of its bounds.
bool rowsFit(const ImageView& image);

// Copies the window's pixels from `in` to `out` (the same pixel size); those of
// the window that `out` has and `in` lacks become zero, transparent black.
// Pixels outside the window are left as they are. A large window is copied in
// bands on the pool.
void copyWindow(const ImageView& out, const ImageView& in, OfxRectI window, CopyPool& pool);

} // namespace skrivo
