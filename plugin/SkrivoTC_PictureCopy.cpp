#include "plugin/SkrivoTC_PictureCopy.h"

#include "acf/ACFIdentifiers.h"
#include "acf/ACFPtr.h"
#include "acf/ACFResult.h"
#include "effect/SkrivoTC_RowCopy.h"

#include <algorithm>
#include <vector>

namespace skrivo {
namespace {

constexpr int32_t componentKindByte = 2;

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

// The planned rows of both pictures; a row that either picture does not hand
// out is left alone.
std::vector<RowPair> plannedRows(IAVXImage& outImage, IAVXImage& inImage, RowPlan plan, uint32_t height) {
  std::vector<RowPair> rows;
  rows.reserve(height / plan.step + 1);
  // 64-bit rows: stepping by two must not wrap around below the height.
  for (uint64_t row = plan.first; row < height; row += plan.step) {
    auto* outRow = static_cast<uint8_t*>(outImage.GetRowAddress(static_cast<uint32_t>(row), 0));
    const auto* inRow = static_cast<const uint8_t*>(inImage.GetRowAddress(static_cast<uint32_t>(row), 0));
    if (outRow && inRow) {
      rows.push_back({outRow, inRow});
    }
  }
  return rows;
}

} // namespace

std::optional<PixelLayout> pixelLayoutOf(IAVXImageFormat& format) {
  if (format.GetComponentKind() != componentKindByte || format.GetComponentCount() != bytesPerPixel) {
    return std::nullopt;
  }
  PixelLayout layout{};
  for (uint32_t c = 0; c < 4; ++c) {
    const int32_t offset = format.GetComponentOffset(c);
    // An offset outside the pixel would write into the next one or past the row.
    if (offset < 0 || offset >= bytesPerPixel) {
      return std::nullopt;
    }
    layout.namedBytes[static_cast<std::size_t>(offset)] = 0xFF;
  }
  return layout;
}

void copyPicture(IAVXEffectContext& effectContext, IAVXRenderContext& renderContext, IAVXOutput& output,
                 int32_t frameNumber, CopyPool& pool) {
  ACFPtr<IAVXImage> outImage;
  ACFCheck(output.GetOutput(0, AVXOutputTypeID_Image, IID_IAVXImage, outImage.putVoid()));
  ACFCheckObject(outImage.get());
  const uint32_t outWidth = outImage->GetWidth();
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
  // A narrower input would be read past its rows: only the pixels both pictures have are copied.
  const uint32_t width = std::min(outWidth, inImage->GetWidth());

  const RowPlan plan = planRows(*outImage, fieldLayout, field);
  const std::optional<PixelLayout> layout = pixelLayoutOf(*format);
  if (!layout) {
    return;
  }
  // The host's images are asked on this thread only; the pool sees plain addresses.
  copyRows(plannedRows(*outImage, *inImage, plan, height), width, *layout, pool);
}

} // namespace skrivo
