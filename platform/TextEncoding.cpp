#include "platform/TextEncoding.h"

#include <cstring>

namespace platform::text {
namespace {

struct Lead {
  std::size_t length; // 0: not a lead byte
  char32_t bits;
  char32_t smallest; // below it the form is overlong
};

constexpr Lead leadOf(unsigned char byte) {
  if (byte < 0x80) return {1, byte, 0};
  if ((byte & 0xE0) == 0xC0) return {2, byte & 0x1Fu, 0x80};
  if ((byte & 0xF0) == 0xE0) return {3, byte & 0x0Fu, 0x800};
  if ((byte & 0xF8) == 0xF0) return {4, byte & 0x07u, 0x10000};
  return {0, 0, 0};
}

constexpr bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

constexpr bool isScalarValue(char32_t c, char32_t smallest) {
  return c >= smallest && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
}

// A lead byte counts its code point's units; continuation bytes none.
constexpr std::uint64_t utf16UnitsOfByte(unsigned char byte) {
  return (isContinuation(byte) ? 0 : 1) + (byte >= 0xF0 ? 1 : 0);
}

} // namespace

CodePoint firstCodePoint(std::string_view bytes) {
  constexpr char32_t replacement = 0xFFFD;
  if (bytes.empty()) {
    return {replacement, 0};
  }
  const Lead lead = leadOf(static_cast<unsigned char>(bytes[0]));
  if (lead.length == 0) {
    return {replacement, 1};
  }
  char32_t c = lead.bits;
  for (std::size_t k = 1; k < lead.length; ++k) {
    if (k >= bytes.size() || !isContinuation(static_cast<unsigned char>(bytes[k]))) {
      return {replacement, k};
    }
    c = c << 6 | (static_cast<unsigned char>(bytes[k]) & 0x3Fu);
  }
  return {isScalarValue(c, lead.smallest) ? c : replacement, lead.length};
}

bool isUtf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const CodePoint c = firstCodePoint(bytes);
    // A replacement character written out in the text is three bytes long.
    if (c.value == 0xFFFD && (c.length != 3 || bytes.substr(0, 3) != "\xEF\xBF\xBD")) {
      return false;
    }
    bytes.remove_prefix(c.length);
  }
  return true;
}

std::uint64_t utf16Length(std::string_view bytes) {
  std::uint64_t units = 0;
  std::size_t i = 0;
  // Runs of plain ASCII, the usual case, are counted eight bytes at a time.
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t chunk = 0;
    std::memcpy(&chunk, bytes.data() + i, sizeof(chunk));
    if ((chunk & 0x8080808080808080ULL) == 0) {
      units += 8;
      continue;
    }
    for (std::size_t j = i; j < i + 8; ++j) {
      units += utf16UnitsOfByte(static_cast<unsigned char>(bytes[j]));
    }
  }
  for (; i < bytes.size(); ++i) {
    units += utf16UnitsOfByte(static_cast<unsigned char>(bytes[i]));
  }
  return units;
}

} // namespace platform::text
