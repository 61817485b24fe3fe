#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::xml {

struct Attribute {
  // The name as written in the document, prefix included.
  std::string qualifiedName;
  // The value as text; references to entities of the document stay as written.
  std::string value;
};

class Document;

// An element of a document; valid while its document lives.
class Element {
public:
  // Child elements whose qualified name is `qualifiedName`, in document order.
  std::vector<Element> childElements(std::string_view qualifiedName) const;
  // Attributes in document order.
  std::vector<Attribute> attributes() const;

private:
  friend class Document;
  explicit Element(void* node) : node_(node) {}
  void* node_;
};

// A parsed XML document. The parser reads nothing from the network, loads no external
// DTD and substitutes no entity.
class Document {
public:
  // None when the bytes are not a well-formed document.
  static std::optional<Document> parse(std::string_view bytes);

  // The elements that the path query yields, in document order; none when the query
  // fails.
  std::optional<std::vector<Element>> select(std::string_view path) const;

private:
  struct Deleter {
    void operator()(void* document) const;
  };
  explicit Document(void* document) : document_(document) {}
  std::unique_ptr<void, Deleter> document_;
};

} // namespace platform::xml
