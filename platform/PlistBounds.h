#pragma once

#include <string_view>

namespace platform::plist {

// True when the property list in `bytes` can be handed to libplist safely: it nests no
// deeper than `maxDepth` containers and, in binary form, unfolds into no more nodes
// than it has bytes. libplist reads binary lists and frees every tree recursively, so
// a deep list exhausts the stack; and it unfolds every reference to a shared object
// into a copy of its own, so a few hundred bytes can name billions of nodes. Bytes
// that are no XML list pass (libplist refuses them itself); a binary list whose
// objects cannot be followed does not.
bool withinBounds(std::string_view bytes, int maxDepth);

} // namespace platform::plist
