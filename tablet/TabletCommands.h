#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tablet {

// The tablet's transport commands: the note of a Note On (90 nn 7F) each sends.
inline std::optional<uint8_t> noteFor(std::string_view command) {
  if (command == "play") {
    return 0x5E;
  }
  if (command == "rewind") {
    return 0x5B;
  }
  if (command == "ff") {
    return 0x5C;
  }
  return std::nullopt;
}

} // namespace tablet
