#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

inline std::filesystem::path fixturePath(const std::string& name) {
  const char* source = std::getenv("SKRIVO_SOURCE_DIR");
  if (!source) {
    throw std::runtime_error("SKRIVO_SOURCE_DIR is not set");
  }
  return std::filesystem::path(source) / "tests" / "update" / "fixtures" / name;
}

inline std::string replaceAll(std::string text, const std::string& placeholder, const std::string& value) {
  for (std::size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
  return text;
}

inline std::string fixture(const std::string& name) {
  std::ifstream in(fixturePath(name), std::ios::binary);
  if (!in) {
    throw std::runtime_error("missing fixture " + name);
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A property list of arrays nested `depth` levels deep.
inline std::string nestedPropertyList(int depth) {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
  for (int i = 0; i < depth; ++i) {
    text += "<array>";
  }
  for (int i = 0; i < depth; ++i) {
    text += "</array>";
  }
  return text + "</plist>\n";
}
