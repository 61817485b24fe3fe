#include "host/Terminal.h"

#include <cstdlib>
#include <string_view>
#include <unistd.h>

namespace host {

bool hasCursorControl(int fd) {
  const char* term = std::getenv("TERM");
  return isatty(fd) == 1 && !(term && std::string_view(term) == "dumb");
}

bool hasColour(int fd) {
  const char* noColour = std::getenv("NO_COLOR");
  return hasCursorControl(fd) && !(noColour && *noColour);
}

} // namespace host
