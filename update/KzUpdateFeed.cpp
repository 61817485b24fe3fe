/*
 * Turns the bytes of either feed kind into one offer type, so the caller compares and shows both
 * alike. The two readers fail differently: an unusable appcast gives no offer at all, an unusable
 * version list an empty one. The version stays a property list value until textOf renders it.
 */
#include "update/KzUpdateFeed.h"

#include "platform/Xml.h"

#include <fmt/format.h>

namespace {

using platform::plist::Value;

// Stricter than textOf: a number gives none here instead of its digits.
std::optional<std::string> stringOf(const Value* value) {
  if (value && value->string()) {
    return *value->string();
  }
  return std::nullopt;
}

} // namespace

std::optional<KzFeedOffer> KzUpdateFeed::readAppcast(std::string_view bytes) {
  const std::optional<platform::xml::Document> document = platform::xml::Document::parse(bytes);
  if (!document) {
    return std::nullopt;
  }
  const auto items = document->select(".//channel/item");
  if (!items || items->empty()) {
    return std::nullopt;
  }
  const std::vector<platform::xml::Element> enclosures = items->front().childElements("enclosure");
  if (enclosures.empty()) {
    return std::nullopt;
  }
  KzFeedOffer offer;
  for (const platform::xml::Attribute& attribute : enclosures.front().attributes()) {
    if (attribute.qualifiedName == "sparkle:version") {
      // Wrapped as a text value, so "12" stays text here, while a version list may deliver the
      // integer 12. A missing attribute leaves its field empty without rejecting the offer.
      offer.version = Value{attribute.value};
    } else if (attribute.qualifiedName == "sparkle:shortVersionString") {
      offer.versionString = attribute.value;
    } else if (attribute.qualifiedName == "url") {
      offer.url = attribute.value;
    }
  }
  return offer;
}

KzFeedOffer KzUpdateFeed::readVersionList(std::string_view bytes) {
  KzFeedOffer offer;
  const std::optional<Value> list = platform::plist::parse(bytes);
  if (list && list->dictionary()) {
    if (const Value* version = list->find("groupVersion")) {
      offer.version = *version;
    }
    // An absent key reaches textOf as null and leaves the field empty.
    offer.versionString = textOf(list->find("groupVersionString"));
    offer.url = stringOf(list->find("url"));
  }
  return offer;
}

std::optional<std::string> KzUpdateFeed::textOf(const Value* value) {
  if (!value) {
    return std::nullopt;
  }
  if (const std::string* text = value->string()) {
    return *text;
  }
  // An integer 12 becomes "12"; a real 1.5 falls through to the next test and becomes "1.5".
  if (const int64_t* integer = value->integer()) {
    return fmt::format("{}", *integer);
  }
  if (const double* real = value->real()) {
    return fmt::format("{}", *real);
  }
  return std::nullopt;
}
