#include "netmidi/Log.h"

#include "platform/Text.h"

#include <cstdio>

namespace netmidi {

void Log::write(LogLevel level, std::string_view line) {
  if (level > level_) {
    return;
  }
  std::lock_guard lock(mutex_);
  emit(line);
}

void Log::emit(std::string_view line) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  std::fflush(stderr);
}

std::string quoted(std::string_view text) {
  const bool utf8 = platform::text::isUtf8(text);
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '"' || c == '\\' || (byte >= 0x80 && !utf8)) {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string hex(ByteView bytes) {
  std::string out;
  for (const std::uint8_t byte : bytes) {
    char digits[4];
    std::snprintf(digits, sizeof digits, out.empty() ? "%02x" : " %02x", byte);
    out += digits;
  }
  return out;
}

} // namespace netmidi
