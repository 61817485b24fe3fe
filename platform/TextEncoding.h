#pragma once
// Text as bytes: the one place that knows UTF-8's rules. Pure functions, any thread.
#include <cstddef>
#include <cstdint>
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

} // namespace platform::text
