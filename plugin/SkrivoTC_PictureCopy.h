#pragma once

// The picture side of a render: the input picture copied unchanged into the
// output picture, for pictures of four one-byte components.

#include "acf/ACFInterfaces.h"

#include <array>
#include <cstdint>
#include <optional>

namespace skrivo {

// Byte offsets of the four components within a 4-byte pixel.
struct PixelLayout {
  std::array<int32_t, 4> offsets;
  // The offsets name every byte of the pixel once, so a row copies whole.
  bool wholePixels;
};

// The layout of a format the copy serves: component kind 2 with four
// components at offsets 0 to 3. None for any other format.
std::optional<PixelLayout> pixelLayoutOf(IAVXImageFormat& format);

// Copies the components that `layout` names of `width` pixels from `in` to `out`.
void copyRow(uint8_t* out, const uint8_t* in, uint32_t width, const PixelLayout& layout);

// Copies the rows of the input picture that the output's field layout plans.
// A host call that fails throws its code.
void copyPicture(IAVXEffectContext& effectContext, IAVXRenderContext& renderContext, IAVXOutput& output,
                 int32_t frameNumber);

} // namespace skrivo
