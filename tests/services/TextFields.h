#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace testservices {

// The parts of `text` between separators ('\n' for lines); a last empty part is dropped.
inline std::vector<std::string> splitText(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::istringstream stream(text);
  for (std::string part; std::getline(stream, part, separator);) {
    parts.push_back(part);
  }
  return parts;
}

} // namespace testservices
