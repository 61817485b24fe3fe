#pragma once

#include "netmidi/Bytes.h"

#include <cctype>
#include <string_view>

namespace skrivotest {

// "ff ff 49 4e" -> bytes; spaces are for reading.
inline netmidi::Bytes bytes(std::string_view hexText) {
  netmidi::Bytes out;
  int high = -1;
  for (const char c : hexText) {
    if (std::isxdigit(static_cast<unsigned char>(c)) == 0) {
      continue;
    }
    const int digit = std::isdigit(static_cast<unsigned char>(c)) != 0 ? c - '0' : std::tolower(c) - 'a' + 10;
    if (high < 0) {
      high = digit;
    } else {
      out.push_back(static_cast<std::uint8_t>(high << 4 | digit));
      high = -1;
    }
  }
  return out;
}

} // namespace skrivotest
