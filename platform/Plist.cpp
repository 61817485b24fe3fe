#include "platform/Plist.h"

#include "platform/Files.h"

#include "platform/PlistBounds.h"

#include <cstdlib>
#include <limits>
#include <memory>
#include <plist/plist.h>

namespace platform::plist {
namespace {

struct NodeDeleter {
  void operator()(plist_t node) const { plist_free(node); }
};
using NodePtr = std::unique_ptr<void, NodeDeleter>;
struct FreeDeleter {
  void operator()(void* memory) const { std::free(memory); }
};

// Deeper nesting than any real list has is taken for hostile: converting it would
// exhaust the stack.
constexpr int maxDepth = 256;
struct TooDeep {};

// Far beyond any information dictionary or preferences file: a larger file, or one that
// never ends, is refused rather than read whole into memory.
constexpr std::size_t maxFileBytes = 16 * 1024 * 1024;

Value convert(plist_t node, int depth);

std::string takeString(char* text) {
  std::string result = text ? text : "";
  std::free(text);
  return result;
}

Array convertArray(plist_t node, int depth) {
  Array items;
  const uint32_t size = plist_array_get_size(node);
  items.reserve(size);
  for (uint32_t i = 0; i < size; ++i) {
    items.push_back(convert(plist_array_get_item(node, i), depth));
  }
  return items;
}

Dictionary convertDictionary(plist_t node, int depth) {
  Dictionary entries;
  plist_dict_iter iter = nullptr;
  plist_dict_new_iter(node, &iter);
  const std::unique_ptr<void, FreeDeleter> iterOwner(iter);
  for (;;) {
    char* key = nullptr;
    plist_t item = nullptr;
    plist_dict_next_item(node, iter, &key, &item);
    if (!item) {
      std::free(key);
      break;
    }
    std::string name = takeString(key);
    entries.emplace_back(std::move(name), convert(item, depth));
  }
  return entries;
}

int64_t convertInteger(plist_t node) {
  uint64_t raw = 0;
  plist_get_uint_val(node, &raw);
  // libplist keeps integers as 64 bits; negative values come back in two's complement.
  return static_cast<int64_t>(raw);
}

Value convert(plist_t node, int depth) {
  if (++depth > maxDepth) {
    throw TooDeep{};
  }
  switch (plist_get_node_type(node)) {
  case PLIST_STRING: {
    char* text = nullptr;
    plist_get_string_val(node, &text);
    return Value{takeString(text)};
  }
  case PLIST_UINT:
    return Value{convertInteger(node)};
  case PLIST_REAL: {
    double real = 0;
    plist_get_real_val(node, &real);
    return Value{real};
  }
  case PLIST_BOOLEAN: {
    uint8_t flag = 0;
    plist_get_bool_val(node, &flag);
    return Value{flag != 0};
  }
  case PLIST_ARRAY:
    return Value{convertArray(node, depth)};
  case PLIST_DICT:
    return Value{convertDictionary(node, depth)};
  default:
    return Value{};
  }
}

} // namespace

const Value* Value::find(std::string_view key) const {
  const Dictionary* entries = dictionary();
  if (!entries) {
    return nullptr;
  }
  for (const auto& [name, value] : *entries) {
    if (name == key) {
      return &value;
    }
  }
  return nullptr;
}

std::optional<Value> parse(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max() || !withinBounds(bytes, maxDepth)) {
    return std::nullopt;
  }
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  if (!root) {
    return std::nullopt;
  }
  NodePtr owner(root);
  try {
    return convert(root, 0);
  } catch (const TooDeep&) {
    return std::nullopt;
  }
}

// Only a regular file: a pipe planted where a bundle's information or the shared
// preferences are looked for would hold the reader up for as long as its writer likes.
std::optional<Value> readFile(const std::filesystem::path& path) {
  const std::optional<std::string> bytes = files::readRegularFile(path.string(), maxFileBytes);
  return bytes ? parse(*bytes) : std::nullopt;
}

} // namespace platform::plist
