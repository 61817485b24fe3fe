/*
 * Works out pixel sizes from the host's component and depth names, checks that an image's rows can
 * hold its pixels, and copies a window between two images. copyWindow clips the window to both
 * images, clears what the source does not cover on the calling thread, and gathers the rest as row
 * pairs for one copyRowBytes call.
 */
#include "ofx/SkrivoTC_OfxImageCopy.h"

#include "effect/SkrivoTC_RowCopy.h"
#include "ofx/api/OfxImageEffect.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace skrivo {
namespace {

// Rectangles are half-open. Spans 0 to 10 and 20 to 30 give 20 to 10, which becomes the all-zero
// rectangle.
[[gnu::hot]] OfxRectI intersection(OfxRectI a, OfxRectI b) {
  const OfxRectI both{std::max(a.x1, b.x1), std::max(a.y1, b.y1), std::min(a.x2, b.x2), std::min(a.y2, b.y2)};
  return both.x1 < both.x2 && both.y1 < both.y2 ? both : OfxRectI{0, 0, 0, 0};
}

[[gnu::hot]] bool isEmpty(OfxRectI rect) { return rect.x1 >= rect.x2 || rect.y1 >= rect.y2; }

// A reversed span counts as 0; cast to an unsigned size, it would become huge.
[[gnu::hot]] std::size_t spanBytes(int from, int to, std::size_t pixelBytes) {
  return to > from ? static_cast<std::size_t>(to - from) * pixelBytes : 0;
}

[[gnu::hot]] std::size_t componentCount(std::string_view components) {
  if (components == kOfxImageComponentRGBA) {
    return 4;
  }
  if (components == kOfxImageComponentRGB) {
    return 3;
  }
  return components == kOfxImageComponentAlpha ? 1 : 0;
}

[[gnu::hot]] std::size_t componentBytes(std::string_view depth) {
  if (depth == kOfxBitDepthByte) {
    return 1;
  }
  if (depth == kOfxBitDepthShort) {
    return 2;
  }
  return depth == kOfxBitDepthFloat ? 4 : 0;
}

} // namespace

// An unknown name on either side makes the product 0. RGBA at float depth gives 4 * 4 = 16.
[[gnu::hot]] std::size_t pixelBytesOf(std::string_view components, std::string_view depth) {
  return componentCount(components) * componentBytes(depth);
}

[[gnu::hot]] bool rowsFit(const ImageView& image) {
  if (isEmpty(image.bounds)) {
    return true;
  }
  // Row bytes may be negative, so their magnitude is compared.
  const std::size_t rowSpan = static_cast<std::size_t>(std::llabs(image.rowBytes));
  return image.data && rowSpan >= spanBytes(image.bounds.x1, image.bounds.x2, image.pixelBytes);
}

[[gnu::hot]] void copyWindow(const ImageView& out, const ImageView& in, OfxRectI window, CopyPool& pool) {
  const OfxRectI target = intersection(window, out.bounds);
  if (isEmpty(target)) {
    return;
  }
  const OfxRectI source = intersection(target, in.bounds);
  const std::size_t pixelBytes = out.pixelBytes;
  std::vector<RowPair> rows;
  rows.reserve(static_cast<std::size_t>(target.y2 - target.y1));
  for (int y = target.y1; y < target.y2; ++y) {
    uint8_t* row = out.pixel(target.x1, y);
    if (isEmpty(source) || y < source.y1 || y >= source.y2) {
      std::memset(row, 0, spanBytes(target.x1, target.x2, pixelBytes));
      continue;
    }
    // With a target from x 0 to 100, a source from 10 to 90 and 16-byte pixels, 160 bytes are
    // cleared on each side and 1280 are copied.
    std::memset(row, 0, spanBytes(target.x1, source.x1, pixelBytes));
    std::memset(out.pixel(source.x2, y), 0, spanBytes(source.x2, target.x2, pixelBytes));
    rows.push_back({out.pixel(source.x1, y), in.pixel(source.x1, y)});
  }
  copyRowBytes(rows, spanBytes(source.x1, source.x2, pixelBytes), pool);
}

} // namespace skrivo
