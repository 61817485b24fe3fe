#include "platform/Text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <utility>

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

// iconv's names of the encodings beyond ASCII and UTF-8.
constexpr std::pair<std::uint64_t, const char*> iconvNames[] = {
    {encoding::japaneseEuc, "EUC-JP"},
    {encoding::isoLatin1, "ISO-8859-1"},
    {encoding::shiftJis, "SHIFT_JIS"},
    {encoding::isoLatin2, "ISO-8859-2"},
    {encoding::utf16, "UTF-16"},
    {encoding::windowsCyrillic, "CP1251"},
    {encoding::windowsLatin1, "CP1252"},
    {encoding::windowsGreek, "CP1253"},
    {encoding::windowsTurkish, "CP1254"},
    {encoding::windowsLatin2, "CP1250"},
    {encoding::iso2022Japanese, "ISO-2022-JP"},
    {encoding::macRoman, "MACINTOSH"},
    {encoding::isoLatin5, "ISO-8859-9"},
    {encoding::utf32, "UTF-32"},
    {encoding::utf16BigEndian, "UTF-16BE"},
    {encoding::utf16LittleEndian, "UTF-16LE"},
    {encoding::utf32BigEndian, "UTF-32BE"},
    {encoding::utf32LittleEndian, "UTF-32LE"},
};

class Converter {
public:
  explicit Converter(const char* from) : descriptor_(iconv_open("UTF-8", from)) {}
  ~Converter() {
    if (valid()) {
      iconv_close(descriptor_);
    }
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool valid() const { return descriptor_ != reinterpret_cast<iconv_t>(-1); }

  // None at the first byte sequence that is invalid or cut off.
  std::optional<std::string> convert(std::string_view bytes) {
    std::string result(bytes.size() * 2 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    std::size_t used = 0;
    for (;;) {
      char* out = result.data() + used;
      std::size_t outLeft = result.size() - used;
      const std::size_t done = iconv(descriptor_, inLeft > 0 ? &in : nullptr, &inLeft, &out, &outLeft);
      used = result.size() - outLeft;
      if (done != static_cast<std::size_t>(-1) && inLeft == 0) {
        break;
      }
      if (done != static_cast<std::size_t>(-1) || errno != E2BIG) {
        return std::nullopt;
      }
      result.resize(result.size() * 2);
    }
    result.resize(used);
    return result;
  }

private:
  iconv_t descriptor_;
};

// iconv reads UTF-16 and UTF-32 without a byte-order mark in the machine's order; the
// platform reads them big-endian, as Unicode says.
bool withoutMarkBigEndian(std::uint64_t code, std::string_view bytes) {
  if (code == encoding::utf16) {
    return !bytes.starts_with("\xFE\xFF") && !bytes.starts_with("\xFF\xFE");
  }
  using namespace std::string_view_literals;
  return code == encoding::utf32 && !bytes.starts_with("\0\0\xFE\xFF"sv) && !bytes.starts_with("\xFF\xFE\0\0"sv);
}

} // namespace

std::optional<std::string> toUtf8(std::string_view bytes, std::uint64_t code) {
  if (code == encoding::ascii) {
    const bool plain = std::none_of(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) != 0; });
    return plain ? std::optional<std::string>(bytes) : std::nullopt;
  }
  if (code == encoding::utf8) {
    return isUtf8(bytes) ? std::optional<std::string>(bytes) : std::nullopt;
  }
  const auto* known = std::find_if(std::begin(iconvNames), std::end(iconvNames),
                                   [code](const auto& entry) { return entry.first == code; });
  if (known == std::end(iconvNames)) {
    return std::nullopt;
  }
  Converter converter(withoutMarkBigEndian(code, bytes) ? (code == encoding::utf16 ? "UTF-16BE" : "UTF-32BE")
                                                      : known->second);
  return converter.valid() ? converter.convert(bytes) : std::nullopt;
}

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

[[gnu::hot]] bool isUtf8(std::string_view bytes) {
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
