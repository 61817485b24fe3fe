#include "netmidi/Names.h"

#include "platform/Text.h"

namespace netmidi {
namespace {

constexpr char replacement = '_';
constexpr std::string_view fallbackName = "Network MIDI";

bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::string cleaned(std::string_view name, std::size_t maxBytes, bool colon) {
  std::string out;
  while (!name.empty()) {
    const platform::text::CodePoint point = platform::text::firstCodePoint(name);
    const bool malformed = point.value == U'\uFFFD' && name.substr(0, point.length) != "\xEF\xBF\xBD";
    const bool replaced = malformed || isControl(point.value) || (colon && point.value == U':');
    const std::string_view piece = replaced ? std::string_view(&replacement, 1) : name.substr(0, point.length);
    if (out.size() + piece.size() > maxBytes) {
      break;
    }
    out += piece;
    name.remove_prefix(point.length);
  }
  return out;
}

} // namespace

std::string_view cutAtCharacter(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) {
    return text;
  }
  std::size_t cut = maxBytes;
  // A lead byte starts at most three continuation bytes; malformed text is cut where asked.
  for (std::size_t back = 0; back < 3 && cut > 0 && isContinuation(text[cut]); ++back) {
    --cut;
  }
  return text.substr(0, isContinuation(text[cut]) ? maxBytes : cut);
}

std::string shownName(std::string_view name, std::size_t maxBytes) { return cleaned(name, maxBytes, false); }

std::string jackName(std::string_view name, std::size_t maxBytes) {
  std::string out = cleaned(name, maxBytes, true);
  return out.empty() ? std::string(fallbackName.substr(0, maxBytes)) : out;
}

} // namespace netmidi
