#pragma once

// The picture side of a render: the input picture copied unchanged into the
// output picture, for pictures of four one-byte components.

#include "acf/ACFInterfaces.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace skrivo {

class CopyPool;

// Which bytes of a 4-byte pixel the format's four component offsets name.
struct PixelLayout {
  // 0xFF for a named byte, 0 for one that no component names.
  std::array<uint8_t, 4> namedBytes;

  // The offsets name every byte once, so a row copies whole.
  bool wholePixels() const;
};

// The layout of a format the copy serves: component kind 2 with four
// components at offsets 0 to 3. None for any other format.
std::optional<PixelLayout> pixelLayoutOf(IAVXImageFormat& format);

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

// Copies the rows of the input picture that the output's field layout plans.
// A host call that fails throws its code.
void copyPicture(IAVXEffectContext& effectContext, IAVXRenderContext& renderContext, IAVXOutput& output,
                 int32_t frameNumber, CopyPool& pool);

} // namespace skrivo
