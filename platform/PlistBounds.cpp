#include "platform/PlistBounds.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace platform::plist {
namespace {

constexpr std::string_view binaryMagic = "bplist00";
constexpr std::size_t trailerSize = 32;

uint64_t bigEndian(std::string_view bytes, std::size_t at, std::size_t width) {
  uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  }
  return value;
}

// libplist reads references and offsets of these widths only.
bool usualWidth(uint64_t width) { return width == 1 || width == 2 || width == 3 || width == 4 || width == 8; }

// The object graph of a binary list, walked as libplist unfolds it, with every object
// measured once.
class BinaryList {
public:
  BinaryList(std::string_view bytes, int maxDepth) : bytes_(bytes), maxDepth_(maxDepth) {}

  bool withinBounds() {
    if (!readTrailer()) {
      return false;
    }
    extents_.assign(objectCount_, {});
    const std::optional<Extent> root = extentOf(rootObject_, 1);
    return root && root->nodes <= bytes_.size();
  }

private:
  struct Extent {
    enum class State : uint8_t { unseen, open, measured } state = State::unseen;
    uint64_t nodes = 0;
    int height = 0;
  };
  struct References {
    std::size_t first = 0;
    uint64_t count = 0;
  };

  bool readTrailer() {
    if (bytes_.size() < binaryMagic.size() + trailerSize) {
      return false;
    }
    const std::size_t trailer = bytes_.size() - trailerSize;
    offsetWidth_ = static_cast<unsigned char>(bytes_[trailer + 6]);
    referenceWidth_ = static_cast<unsigned char>(bytes_[trailer + 7]);
    objectCount_ = bigEndian(bytes_, trailer + 8, 8);
    rootObject_ = bigEndian(bytes_, trailer + 16, 8);
    const uint64_t table = bigEndian(bytes_, trailer + 24, 8);
    if (!usualWidth(offsetWidth_) || !usualWidth(referenceWidth_) || table < binaryMagic.size() ||
        table > trailer || objectCount_ == 0 || objectCount_ > (trailer - table) / offsetWidth_ ||
        rootObject_ >= objectCount_) {
      return false;
    }
    offsetTable_ = table;
    return true;
  }

  // Where the references of a container begin and how many there are; none for an
  // object that holds no others. False when the object cannot be read.
  bool referencesOf(uint64_t index, std::optional<References>& references) const {
    const uint64_t offset = bigEndian(bytes_, offsetTable_ + index * offsetWidth_, offsetWidth_);
    if (offset < binaryMagic.size() || offset >= offsetTable_) {
      return false;
    }
    const auto marker = static_cast<unsigned char>(bytes_[offset]);
    const unsigned type = marker & 0xF0;
    // Arrays and sets hold their items; a dictionary its keys, then its values.
    if (type != 0xA0 && type != 0xC0 && type != 0xD0) {
      references.reset();
      return true;
    }
    std::size_t at = offset + 1;
    uint64_t count = marker & 0x0F;
    if (count == 0x0F) {
      // The count follows as an integer object of its own.
      if (at >= offsetTable_ || (static_cast<unsigned char>(bytes_[at]) & 0xF0) != 0x10) {
        return false;
      }
      const uint64_t width = uint64_t{1} << (static_cast<unsigned char>(bytes_[at]) & 0x0F);
      ++at;
      if (width > 8 || width > offsetTable_ - at) {
        return false;
      }
      count = bigEndian(bytes_, at, width);
      at += width;
    }
    const uint64_t perItem = type == 0xD0 ? 2 : 1;
    if (count > (offsetTable_ - at) / referenceWidth_ / perItem) {
      return false;
    }
    references = References{at, count * perItem};
    return true;
  }

  // The nodes and the height of the tree that object `index` unfolds into at `depth`;
  // none when it cannot be read, refers to itself, or goes past the bounds.
  std::optional<Extent> extentOf(uint64_t index, int depth) {
    if (index >= objectCount_) {
      return std::nullopt;
    }
    Extent& extent = extents_[index];
    if (extent.state == Extent::State::open) {
      return std::nullopt;
    }
    if (extent.state == Extent::State::measured) {
      return depth + extent.height - 1 <= maxDepth_ ? std::optional(extent) : std::nullopt;
    }
    std::optional<References> references;
    if (depth > maxDepth_ || !referencesOf(index, references)) {
      return std::nullopt;
    }
    Extent measured{.state = Extent::State::measured, .nodes = 1, .height = 1};
    if (references) {
      extent.state = Extent::State::open;
      for (uint64_t i = 0; i < references->count; ++i) {
        const uint64_t child = bigEndian(bytes_, references->first + i * referenceWidth_, referenceWidth_);
        const std::optional<Extent> inner = extentOf(child, depth + 1);
        if (!inner) {
          return std::nullopt;
        }
        measured.nodes += inner->nodes;
        measured.height = std::max(measured.height, inner->height + 1);
        if (measured.nodes > bytes_.size()) {
          return std::nullopt;
        }
      }
    }
    extents_[index] = measured;
    return measured;
  }

  std::string_view bytes_;
  int maxDepth_;
  uint64_t offsetWidth_ = 0;
  uint64_t referenceWidth_ = 0;
  uint64_t objectCount_ = 0;
  uint64_t rootObject_ = 0;
  uint64_t offsetTable_ = 0;
  std::vector<Extent> extents_;
};

bool startsWith(std::string_view text, std::size_t at, std::string_view prefix) {
  return text.substr(at, prefix.size()) == prefix;
}

// The position after the end of the markup at `at` that holds no elements (a comment,
// a character section, a processing instruction, a document type), or `at` when none
// starts there. Skipped as libplist skips them, so that a closing tag inside one does
// not count.
std::size_t afterOpaqueMarkup(std::string_view text, std::size_t at) {
  auto after = [&](std::size_t from, std::string_view end) {
    const std::size_t found = text.find(end, from);
    return found == std::string_view::npos ? text.size() : found + end.size();
  };
  if (startsWith(text, at, "<!--")) {
    return after(at + 4, "-->");
  }
  if (startsWith(text, at, "<![CDATA[")) {
    return after(at + 9, "]]>");
  }
  if (startsWith(text, at, "<?")) {
    return after(at + 1, "?>");
  }
  if (startsWith(text, at, "<!DOCTYPE")) {
    const std::size_t end = text.find_first_of("[>", at);
    return end != std::string_view::npos && text[end] == '[' ? after(end, "]>") : after(at, ">");
  }
  return at;
}

// 1 for a tag at `at` that opens a non-empty array or dictionary, -1 for one that
// closes it, 0 otherwise.
int nestingStep(std::string_view text, std::size_t at) {
  const bool closing = startsWith(text, at, "</");
  const std::size_t nameStart = at + (closing ? 2 : 1);
  const std::size_t nameEnd = text.find_first_of(" \t\r\n<>", nameStart);
  const std::string_view name = text.substr(nameStart, nameEnd - nameStart);
  if (name != "array" && name != "dict") {
    return 0;
  }
  if (closing) {
    return -1;
  }
  // libplist ends a tag at the next '<' or '>' and takes "/>" for an empty element.
  const std::size_t end = text.find_first_of("<>", nameEnd);
  const bool empty = end != std::string_view::npos && text[end] == '>' && text[end - 1] == '/';
  return empty ? 0 : 1;
}

// Arrays and dictionaries are the only elements of a list that nest.
bool xmlWithinDepth(std::string_view text, int maxDepth) {
  int depth = 0;
  for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at)) {
    const std::size_t skipped = afterOpaqueMarkup(text, at);
    if (skipped != at) {
      at = skipped;
      continue;
    }
    // A stray closing tag makes libplist refuse the list; it must not hide an opening one.
    depth = std::max(0, depth + nestingStep(text, at));
    if (depth > maxDepth) {
      return false;
    }
    ++at;
  }
  return true;
}

} // namespace

bool withinBounds(std::string_view bytes, int maxDepth) {
  if (bytes.substr(0, binaryMagic.size()) == binaryMagic) {
    return BinaryList(bytes, maxDepth).withinBounds();
  }
  return xmlWithinDepth(bytes, maxDepth);
}

} // namespace platform::plist
