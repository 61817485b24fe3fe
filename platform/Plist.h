#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace platform::plist {

struct Value;
using Array = std::vector<Value>;
// Keys in the order the document gives them.
using Dictionary = std::vector<std::pair<std::string, Value>>;

// One node of a property list. Dates and data are not needed by any caller and
// read as an empty value.
struct Value {
  std::variant<std::monostate, std::string, int64_t, double, bool, Array, Dictionary> data;

  const std::string* string() const { return std::get_if<std::string>(&data); }
  const int64_t* integer() const { return std::get_if<int64_t>(&data); }
  const double* real() const { return std::get_if<double>(&data); }
  const bool* boolean() const { return std::get_if<bool>(&data); }
  const Array* array() const { return std::get_if<Array>(&data); }
  const Dictionary* dictionary() const { return std::get_if<Dictionary>(&data); }

  // The value under `key` when this is a dictionary holding it.
  const Value* find(std::string_view key) const;
};

// Parses a property list in XML or binary form; none when the bytes are neither, when
// it nests deeper than a few hundred levels, or when a binary list unfolds its shared
// objects into more nodes than it has bytes.
std::optional<Value> parse(std::string_view bytes);

// Reads and parses a property-list file; none when it cannot be read or parsed, or
// holds more than 16 MiB.
std::optional<Value> readFile(const std::filesystem::path& path);

} // namespace platform::plist
