#include "effect/SkrivoTC_RowCopy.h"

#include "effect/SkrivoTC_CopyPool.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace skrivo {
namespace {

// Where bands start to pay, measured against one memcpy on 2 and 4 CPUs: from
// cold caches already at 640x480 (1.2 MB, 1.2x one memcpy); with the pictures
// still in cache only above 1280x720 (3.7 MB: 1.0x on 4 CPUs, 0.77x on 2),
// while 1920x1080 (8.3 MB) gains 1.3x and 1.1x. Waking the threads costs
// more than it gives below this.
constexpr std::size_t poolCopyBytes = std::size_t{6} << 20;
// Pictures this large (4K and up) outgrow the last-level cache of a core
// complex, so nothing is gained by keeping the output in it: whole-pixel rows
// go out with streaming stores, which skip reading each output line before it
// is written. Measured on 4 CPUs with other processes running beside the copy,
// that took 4K and 8K copies from 1.2-1.5x to 1.9x one memcpy, on 2 CPUs from
// 0.93-0.98x to 1.5-2.2x.
constexpr std::size_t streamCopyBytes = std::size_t{24} << 20;
// Bands small enough that a thread descheduled in the middle of one holds up
// the others by little, large enough that claiming one costs nothing beside it.
constexpr std::size_t bandBytes = std::size_t{256} << 10;

// Eight pixels at a time, as GCC's and Clang's generic vectors, which become
// the target's own (two SSE2 registers on plain x86-64, one AVX2 or two NEON).
using EightPixels = uint32_t __attribute__((vector_size(32)));

// out = the named bytes of in, the others of out. A component's byte lands
// where it comes from, so a layout that is no permutation asks for a blend
// under a mask repeated every pixel, done whole pixels at a time rather than
// byte by byte, with the same result.
void blendRow(uint8_t* out, const uint8_t* in, uint32_t width, const PixelLayout& layout) {
  uint32_t named;
  std::memcpy(&named, layout.namedBytes.data(), sizeof named);
  const EightPixels take = EightPixels{} + named;
  std::size_t x = 0;
  for (; x + 8 <= width; x += 8) {
    EightPixels from, to;
    std::memcpy(&from, in + x * bytesPerPixel, sizeof from);
    std::memcpy(&to, out + x * bytesPerPixel, sizeof to);
    to = (from & take) | (to & ~take);
    std::memcpy(out + x * bytesPerPixel, &to, sizeof to);
  }
  for (; x < width; ++x) {
    uint32_t from, to;
    std::memcpy(&from, in + x * bytesPerPixel, sizeof from);
    std::memcpy(&to, out + x * bytesPerPixel, sizeof to);
    to = (from & named) | (to & ~named);
    std::memcpy(out + x * bytesPerPixel, &to, sizeof to);
  }
}

#if defined(__SSE2__)
void streamRow(uint8_t* out, const uint8_t* in, std::size_t bytes) {
  // Streaming stores take 16-byte aligned addresses; the row's ends go through memcpy.
  const std::size_t head = std::min<std::size_t>(bytes, (16 - reinterpret_cast<uintptr_t>(out) % 16) % 16);
  std::memcpy(out, in, head);
  std::size_t at = head;
  for (; at + 64 <= bytes; at += 64) {
    const auto* from = reinterpret_cast<const __m128i*>(in + at);
    auto* to = reinterpret_cast<__m128i*>(out + at);
    const __m128i a = _mm_loadu_si128(from), b = _mm_loadu_si128(from + 1);
    const __m128i c = _mm_loadu_si128(from + 2), d = _mm_loadu_si128(from + 3);
    _mm_stream_si128(to, a);
    _mm_stream_si128(to + 1, b);
    _mm_stream_si128(to + 2, c);
    _mm_stream_si128(to + 3, d);
  }
  std::memcpy(out + at, in + at, bytes - at);
}

// Streaming stores are weakly ordered: they must be out before the band is
// reported done to the thread that waits for it.
void endStreaming() { _mm_sfence(); }
#else
void streamRow(uint8_t* out, const uint8_t* in, std::size_t bytes) { std::memcpy(out, in, bytes); }
void endStreaming() {}
#endif

} // namespace

bool PixelLayout::wholePixels() const {
  return std::all_of(namedBytes.begin(), namedBytes.end(), [](uint8_t byte) { return byte == 0xFF; });
}

void copyRow(uint8_t* out, const uint8_t* in, uint32_t width, const PixelLayout& layout) {
  // Copying a row onto itself leaves it as it is, whatever the layout.
  if (out == in) {
    return;
  }
  if (layout.wholePixels()) {
    // The same bytes land at the same places as component by component.
    std::memcpy(out, in, std::size_t{width} * bytesPerPixel);
    return;
  }
  blendRow(out, in, width, layout);
}

namespace {

// Runs copyBand(first, end) over the rows: at once for a small picture, else
// in bands on the pool.
template <class CopyBand>
void inBands(std::size_t rowCount, std::size_t rowBytes, CopyPool& pool, const CopyBand& copyBand) {
  if (rowBytes * rowCount < poolCopyBytes) {
    copyBand(0, rowCount);
    return;
  }
  const std::size_t rowsPerBand = std::max<std::size_t>(1, bandBytes / rowBytes);
  const std::size_t bands = (rowCount + rowsPerBand - 1) / rowsPerBand;
  auto band = [&](std::size_t index) {
    const std::size_t first = index * rowsPerBand;
    copyBand(first, std::min(rowCount, first + rowsPerBand));
  };
  pool.forEachBand(bands, band);
}

} // namespace

void copyRows(std::span<const RowPair> rows, uint32_t width, const PixelLayout& layout, CopyPool& pool) {
  const std::size_t rowBytes = std::size_t{width} * bytesPerPixel;
  if (layout.wholePixels()) {
    copyRowBytes(rows, rowBytes, pool);
    return;
  }
  inBands(rows.size(), rowBytes, pool, [&](std::size_t first, std::size_t end) {
    for (std::size_t row = first; row < end; ++row) {
      copyRow(rows[row].out, rows[row].in, width, layout);
    }
  });
}

void copyRowBytes(std::span<const RowPair> rows, std::size_t rowBytes, CopyPool& pool) {
  const bool stream = rowBytes * rows.size() >= streamCopyBytes;
  inBands(rows.size(), rowBytes, pool, [&](std::size_t first, std::size_t end) {
    for (std::size_t row = first; row < end; ++row) {
      // Copying a row onto itself leaves it as it is.
      if (rows[row].out == rows[row].in) {
        continue;
      }
      if (stream) {
        streamRow(rows[row].out, rows[row].in, rowBytes);
      } else {
        std::memcpy(rows[row].out, rows[row].in, rowBytes);
      }
    }
    if (stream) {
      endStreaming();
    }
  });
}

} // namespace skrivo
