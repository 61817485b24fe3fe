#include "platform/Xml.h"

#include <climits>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <mutex>

namespace platform::xml {
namespace {

void initialiseLibxml() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

void ignoreError(void*, xmlErrorPtr) {}

// libxml2 reports errors through a handler of the calling thread; a bad document or
// query is an answer here, not something for standard error. The caller's handler
// comes back afterwards.
class QuietErrors {
public:
  QuietErrors() : previous_(xmlStructuredError), previousContext_(xmlStructuredErrorContext) {
    xmlSetStructuredErrorFunc(nullptr, ignoreError);
  }
  ~QuietErrors() { xmlSetStructuredErrorFunc(previousContext_, previous_); }
  QuietErrors(const QuietErrors&) = delete;
  QuietErrors& operator=(const QuietErrors&) = delete;

private:
  xmlStructuredErrorFunc previous_;
  void* previousContext_;
};

std::string text(const xmlChar* characters) { return characters ? reinterpret_cast<const char*>(characters) : ""; }

std::string qualifiedName(const xmlNs* ns, const xmlChar* name) {
  if (ns && ns->prefix) {
    return text(ns->prefix) + ":" + text(name);
  }
  return text(name);
}

// An attribute's value from its nodes; a reference to an entity of the document is
// kept as written instead of being replaced by the entity's text.
std::string attributeValue(const xmlNode* node) {
  std::string value;
  for (; node; node = node->next) {
    if (node->type == XML_ENTITY_REF_NODE) {
      value += "&" + text(node->name) + ";";
    } else {
      value += text(node->content);
    }
  }
  return value;
}

struct XPathContextDeleter {
  void operator()(xmlXPathContext* context) const { xmlXPathFreeContext(context); }
};
struct XPathObjectDeleter {
  void operator()(xmlXPathObject* object) const { xmlXPathFreeObject(object); }
};

} // namespace

std::vector<Element> Element::childElements(std::string_view name) const {
  std::vector<Element> children;
  for (xmlNode* child = static_cast<xmlNode*>(node_)->children; child; child = child->next) {
    if (child->type == XML_ELEMENT_NODE && qualifiedName(child->ns, child->name) == name) {
      children.push_back(Element(child));
    }
  }
  return children;
}

std::vector<Attribute> Element::attributes() const {
  std::vector<Attribute> result;
  for (const xmlAttr* attribute = static_cast<xmlNode*>(node_)->properties; attribute; attribute = attribute->next) {
    result.push_back({qualifiedName(attribute->ns, attribute->name), attributeValue(attribute->children)});
  }
  return result;
}

void Document::Deleter::operator()(void* document) const { xmlFreeDoc(static_cast<xmlDoc*>(document)); }

std::optional<Document> Document::parse(std::string_view bytes) {
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
    return std::nullopt;
  }
  initialiseLibxml();
  const QuietErrors quiet;
  // No XML_PARSE_NOENT and no XML_PARSE_DTDLOAD: entities stay unsubstituted and no
  // external DTD or entity is read; XML_PARSE_NONET forbids the network besides.
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  xmlDoc* document = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr, options);
  if (!document) {
    return std::nullopt;
  }
  return Document(document);
}

std::optional<std::vector<Element>> Document::select(std::string_view path) const {
  const QuietErrors quiet;
  auto* document = static_cast<xmlDoc*>(document_.get());
  const std::unique_ptr<xmlXPathContext, XPathContextDeleter> context(xmlXPathNewContext(document));
  if (!context) {
    return std::nullopt;
  }
  context->node = reinterpret_cast<xmlNode*>(document);
  const std::string expression(path);
  const std::unique_ptr<xmlXPathObject, XPathObjectDeleter> result(
      xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expression.c_str()), context.get()));
  if (!result || result->type != XPATH_NODESET) {
    return std::nullopt;
  }
  std::vector<Element> elements;
  const xmlNodeSet* nodes = result->nodesetval;
  for (int i = 0; nodes && i < nodes->nodeNr; ++i) {
    if (nodes->nodeTab[i]->type == XML_ELEMENT_NODE) {
      elements.push_back(Element(nodes->nodeTab[i]));
    }
  }
  return elements;
}

} // namespace platform::xml
