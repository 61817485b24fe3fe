#pragma once

#include <charconv>
#include <string>

namespace host::ofxhost {

// The whole of `text` read as a number; false, with `value` untouched or partly read, otherwise.
template <class Number>
bool parseNumber(const std::string& text, Number& value) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  return error == std::errc() && stop == end;
}

} // namespace host::ofxhost
