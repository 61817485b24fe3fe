#pragma once

// The picture side of a render: the input picture copied unchanged into the
// output picture, for pictures of four one-byte components, through the shared row copy.

#include "acf/ACFInterfaces.h"
#include "effect/SkrivoTC_RowCopy.h"

#include <cstdint>
#include <optional>

namespace skrivo {

// The layout of a format the copy serves: component kind 2 with four
// components at offsets 0 to 3. None for any other format.
std::optional<PixelLayout> pixelLayoutOf(IAVXImageFormat& format);

// Copies the rows of the input picture that the output's field layout plans.
// A host call that fails throws its code.
void copyPicture(IAVXEffectContext& effectContext, IAVXRenderContext& renderContext, IAVXOutput& output,
                 int32_t frameNumber, CopyPool& pool);

} // namespace skrivo
