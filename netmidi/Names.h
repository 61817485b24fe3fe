#pragma once

// Peer-supplied names on their way to what a person reads: JACK's pretty names and port
// names. One rule for both: every control character (C0, DEL, C1) and every byte that is
// not part of well-formed UTF-8 becomes '_'; a cut never splits a character.

#include <cstddef>
#include <string>
#include <string_view>

namespace netmidi {

// The longest start of `text` of at most `maxBytes` that ends at a character boundary.
std::string_view cutAtCharacter(std::string_view text, std::size_t maxBytes);

// Valid UTF-8 without control characters, at most `maxBytes`.
std::string shownName(std::string_view name, std::size_t maxBytes);

// As shownName, and ':' (JACK's separator of client and port) becomes '_' too; never empty.
std::string jackName(std::string_view name, std::size_t maxBytes);

} // namespace netmidi
