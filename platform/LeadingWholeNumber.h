#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

namespace platform {

// The number by which two version texts are compared: leading white space is
// skipped, an optional sign read, then decimal digits up to the first other
// character; the rest is ignored and no digits give 0. So "1.2.3" gives 1,
// "12b" gives 12 and "b12" gives 0. Digits past the range saturate.
constexpr int64_t leadingWholeNumber(std::string_view text) {
  std::size_t i = 0;
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (i < text.size() && isSpace(text[i])) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  constexpr int64_t limit = std::numeric_limits<int64_t>::max();
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int digit = text[i] - '0';
    value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
  }
  return negative ? -value : value;
}

// A version given as a number compares by its whole part.
inline int64_t leadingWholeNumber(double number) {
  if (std::isnan(number)) {
    return 0;
  }
  const double whole = std::trunc(number);
  if (whole >= 9.2e18) {
    return std::numeric_limits<int64_t>::max();
  }
  if (whole <= -9.2e18) {
    return std::numeric_limits<int64_t>::min();
  }
  return static_cast<int64_t>(whole);
}

} // namespace platform
