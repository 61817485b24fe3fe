#pragma once
// Text as bytes: the one place that knows UTF-8's rules and the other encodings (through
// iconv). Pure functions, any thread.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::text {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isUtf8(std::string_view bytes);

// The first code point of `bytes` and how many bytes it takes. A malformed or cut-off
// sequence gives U+FFFD and the bytes up to where it breaks (at least one).
struct CodePoint {
  char32_t value;
  std::size_t length;
};
CodePoint firstCodePoint(std::string_view bytes);

// Length in UTF-16 code units: one per code point, two above U+FFFF. Bytes that are not
// lead bytes count nothing, so the count of malformed text is a fair guess, never a fault.
std::uint64_t utf16Length(std::string_view bytes);

// Text encodings by the platform's codes: the named ones, then those it numbers as a system
// encoding with the top bit set, the UTF-16 and UTF-32 forms among them.
namespace encoding {
inline constexpr std::uint64_t ascii = 1;
inline constexpr std::uint64_t japaneseEuc = 3;
inline constexpr std::uint64_t utf8 = 4;
inline constexpr std::uint64_t isoLatin1 = 5;
inline constexpr std::uint64_t shiftJis = 8;
inline constexpr std::uint64_t isoLatin2 = 9;
// Its byte order from a leading byte-order mark, big-endian without one.
inline constexpr std::uint64_t utf16 = 10;
inline constexpr std::uint64_t windowsCyrillic = 11;
inline constexpr std::uint64_t windowsLatin1 = 12;
inline constexpr std::uint64_t windowsGreek = 13;
inline constexpr std::uint64_t windowsTurkish = 14;
inline constexpr std::uint64_t windowsLatin2 = 15;
inline constexpr std::uint64_t iso2022Japanese = 21;
inline constexpr std::uint64_t macRoman = 30;
inline constexpr std::uint64_t isoLatin5 = 0x80000209;
inline constexpr std::uint64_t utf32 = 0x8c000100;
inline constexpr std::uint64_t utf16BigEndian = 0x90000100;
inline constexpr std::uint64_t utf16LittleEndian = 0x94000100;
inline constexpr std::uint64_t utf32BigEndian = 0x98000100;
inline constexpr std::uint64_t utf32LittleEndian = 0x9c000100;
} // namespace encoding

// `bytes` read in `encoding`, as UTF-8. None for an unknown code and for bytes that are not
// valid in the encoding: there is no fallback and no replacement character.
std::optional<std::string> toUtf8(std::string_view bytes, std::uint64_t encoding);

} // namespace platform::text
