#pragma once

// The picture copy that every front end of the effect shares: rows of pixels
// of four one-byte components, copied unchanged, a large picture in bands.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace skrivo {

class CopyPool;

constexpr int32_t bytesPerPixel = 4;

// Which bytes of a 4-byte pixel the format's four component offsets name.
struct PixelLayout {
  // 0xFF for a named byte, 0 for one that no component names.
  std::array<uint8_t, 4> namedBytes;

  // The offsets name every byte once, so a row copies whole.
  bool wholePixels() const;
};

// A layout that names every byte, for hosts that hand over whole pixels.
constexpr PixelLayout wholePixelLayout{{0xFF, 0xFF, 0xFF, 0xFF}};

// One row of the picture: where it is in the output and in the input.
struct RowPair {
  uint8_t* out;
  const uint8_t* in;
};

// Copies the bytes that `layout` names of `width` pixels from `in` to `out`;
// the others keep what `out` holds.
void copyRow(uint8_t* out, const uint8_t* in, uint32_t width, const PixelLayout& layout);

// Copies each row as copyRow does; a large picture in bands on the pool.
void copyRows(std::span<const RowPair> rows, uint32_t width, const PixelLayout& layout, CopyPool& pool);

// Copies the first `rowBytes` bytes of each row whole, as copyRows does whole
// pixels: for hosts whose pixels are not four one-byte components.
void copyRowBytes(std::span<const RowPair> rows, std::size_t rowBytes, CopyPool& pool);

} // namespace skrivo
