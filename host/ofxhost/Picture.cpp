/*
 * Makes pictures with known contents and checks what was rendered from them. fill writes values
 * that depend on the seed and the byte position, padding included. differenceOf then compares an
 * output with this picture inside the render window and with the output's earlier bytes everywhere
 * else. The three pictures must share format, size and row order, since one set of offsets indexes
 * them all.
 */
#include "host/ofxhost/Picture.h"

#include "ofx/api/OfxImageEffect.h"

#include <algorithm>
#include <cstring>

namespace host::ofxhost {
namespace {

// Rows start on a 64-byte boundary, with a further 64 bytes behind each: a plug-in that takes
// the width for the row bytes, or writes past a row's pixels, shows.
constexpr std::size_t kRowAlignment = 64;

// Rounds up to a multiple of 64 and adds 64 more: 30 bytes give 64 + 64 = 128, and 7680, already a
// multiple, gives 7744.
std::size_t strideFor(std::size_t rowPixelBytes) {
  return (rowPixelBytes + kRowAlignment - 1) / kRowAlignment * kRowAlignment + kRowAlignment;
}

std::uint64_t mixed(std::uint64_t value) {
  // splitmix64's finaliser: neighbouring inputs give unrelated outputs.
  value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
  value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
  return value ^ (value >> 31);
}

} // namespace

std::size_t PixelFormat::componentBytes() const {
  if (depth == kOfxBitDepthShort) {
    return 2;
  }
  return depth == kOfxBitDepthFloat ? 4 : 1;
}

std::size_t PixelFormat::componentCount() const {
  if (components == kOfxImageComponentRGB) {
    return 3;
  }
  return components == kOfxImageComponentAlpha ? 1 : 4;
}

// bytes_ is sized from stride_, so stride_ must stay declared before it in the class.
Picture::Picture(const PixelFormat& format, int width, int height, bool topDown)
    : format_(format),
      width_(width),
      height_(height),
      topDown_(topDown),
      stride_(strideFor(format.pixelBytes() * static_cast<std::size_t>(width))),
      bytes_(stride_ * static_cast<std::size_t>(height)) {}

void Picture::fill(std::uint64_t seed) {
  const std::size_t size = format_.componentBytes();
  for (std::size_t at = 0; at + size <= bytes_.size(); at += size) {
    const std::uint64_t value = mixed(seed * 0x9E3779B97F4A7C15ull + at);
    if (format_.depth == kOfxBitDepthFloat) {
      // The low 16 bits over 65536 give an exact float from 0 to just under 1, never a NaN or an
      // infinity.
      const float component = static_cast<float>(value % 65536) / 65536.0f;
      std::memcpy(&bytes_[at], &component, sizeof component);
    } else {
      std::memcpy(&bytes_[at], &value, size);
    }
  }
}

std::optional<std::string> Picture::differenceOf(const Picture& output, const Picture& before,
                                                 const OfxRectI& window) const {
  const std::size_t pixel = format_.pixelBytes();
  // Clamping keeps a window that reaches past the picture from indexing outside the row.
  const auto column = [&](int x) { return static_cast<std::size_t>(std::clamp(x, 0, width_)) * pixel; };
  for (int y = 0; y < height_; ++y) {
    const std::size_t row = memoryRow(y) * stride_;
    const bool rowInside = y >= window.y1 && y < window.y2;
    // Three spans of the row: before the window, in it, and after it with the padding.
    const std::size_t spans[][2] = {{0, rowInside ? column(window.x1) : stride_},
                                    {rowInside ? column(window.x1) : stride_, rowInside ? column(window.x2) : stride_},
                                    {rowInside ? column(window.x2) : stride_, stride_}};
    // With ten 4-byte pixels, a stride of 128 and a window from x 2 to 6, the spans are bytes 0 to
    // 8, 8 to 24 and 24 to 128. In a row outside the window the first span is the whole stride and
    // the others are empty. The window's x1 must not exceed its x2, or a length would wrap.
    for (std::size_t span = 0; span < 3; ++span) {
      const std::vector<std::uint8_t>& wanted = span == 1 ? bytes_ : before.bytes_;
      const std::size_t from = row + spans[span][0];
      if (std::memcmp(&output.bytes_[from], &wanted[from], spans[span][1] - spans[span][0]) == 0) {
        continue;
      }
      // Only a span known to differ is walked byte by byte, to name the first wrong place.
      for (std::size_t at = spans[span][0]; at < spans[span][1]; ++at) {
        if (output.bytes_[row + at] == wanted[row + at]) {
          continue;
        }
        const std::size_t x = at / pixel;
        const std::string where = "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
        // Bytes behind the last pixel divide to the width or more: byte 40 of a row of ten 4-byte
        // pixels gives x 10.
        if (x >= static_cast<std::size_t>(width_)) {
          return "the padding after row " + std::to_string(y) + " changed";
        }
        return span == 1 ? "the output differs from the input at pixel " + where
                         : "the output changed outside the render window, at pixel " + where;
      }
    }
  }
  return std::nullopt;
}

} // namespace host::ofxhost
