#include "plugin/SkrivoTC_PictureCopy.h"

#include "acf/ACFIdentifiers.h"
#include "acf/ACFPtr.h"
#include "acf/ACFResult.h"

#include <algorithm>
#include <cstring>

namespace skrivo {
namespace {

constexpr int32_t componentKindByte = 2;
constexpr int32_t bytesPerPixel = 4;

struct RowPlan {
  uint32_t first;
  uint32_t step;
};

// Interlaced pictures are drawn one field at a time: every second row,
// starting with the rows of the field being rendered.
RowPlan planRows(IAVXImage& outImage, int32_t fieldLayout, int32_t field) {
  const bool byField = fieldLayout == 1 || ((fieldLayout == 2 || fieldLayout == 3) && outImage.GetFieldMode() == 3);
  if (!byField) {
    return {0, 1};
  }
  return {outImage.GetFirstField() == field ? 0u : 1u, 2};
}

} // namespace

std::optional<PixelLayout> pixelLayoutOf(IAVXImageFormat& format) {
  if (format.GetComponentKind() != componentKindByte || format.GetComponentCount() != bytesPerPixel) {
    return std::nullopt;
  }
  PixelLayout layout{};
  for (uint32_t c = 0; c < 4; ++c) {
    layout.offsets[c] = format.GetComponentOffset(c);
    // An offset outside the pixel would write into the next one or past the row.
    if (layout.offsets[c] < 0 || layout.offsets[c] >= bytesPerPixel) {
      return std::nullopt;
    }
  }
  std::array<int32_t, 4> sorted = layout.offsets;
  std::sort(sorted.begin(), sorted.end());
  layout.wholePixels = sorted == std::array<int32_t, 4>{0, 1, 2, 3};
  return layout;
}

void copyRow(uint8_t* out, const uint8_t* in, uint32_t width, const PixelLayout& layout) {
  if (layout.wholePixels) {
    // The same bytes land at the same places as component by component.
    if (out != in) {
      std::memcpy(out, in, std::size_t{width} * bytesPerPixel);
    }
    return;
  }
  for (std::size_t x = 0; x < width; ++x) {
    const std::size_t pixel = x * bytesPerPixel;
    for (const int32_t offset : layout.offsets) {
      out[pixel + offset] = in[pixel + offset];
    }
  }
}

void copyPicture(IAVXEffectContext& effectContext, IAVXRenderContext& renderContext, IAVXOutput& output,
                 int32_t frameNumber) {
  ACFPtr<IAVXImage> outImage;
  ACFCheck(output.GetOutput(0, AVXOutputTypeID_Image, IID_IAVXImage, outImage.putVoid()));
  ACFCheckObject(outImage.get());
  const uint32_t width = outImage->GetWidth();
  const uint32_t height = outImage->GetHeight();
  const int32_t fieldLayout = outImage->GetFieldLayout();
  ACFPtr<IAVXImageFormat> format;
  ACFCheck(outImage->GetImageFormat(format.put()));
  ACFCheckObject(format.get());
  const int32_t field = renderContext.GetField();
  ACFPtr<IAVXImageInput> input;
  ACFCheck(effectContext.GetInput(0, AVXInputTypeID_Image, IID_IAVXImageInput, input.putVoid()));
  ACFCheckObject(input.get());
  ACFPtr<IAVXImage> inImage;
  ACFCheck(input->GetImage(frameNumber, field, fieldLayout, inImage.put()));
  ACFCheckObject(inImage.get());

  const RowPlan plan = planRows(*outImage, fieldLayout, field);
  const std::optional<PixelLayout> layout = pixelLayoutOf(*format);
  if (!layout) {
    return;
  }
  // 64-bit rows: stepping by two must not wrap around below the height.
  for (uint64_t row = plan.first; row < height; row += plan.step) {
    auto* outRow = static_cast<uint8_t*>(outImage->GetRowAddress(static_cast<uint32_t>(row), 0));
    const auto* inRow = static_cast<const uint8_t*>(inImage->GetRowAddress(static_cast<uint32_t>(row), 0));
    if (outRow && inRow) {
      copyRow(outRow, inRow, width, *layout);
    }
  }
}

} // namespace skrivo
