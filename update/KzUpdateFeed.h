#pragma once

#include "platform/Plist.h"

#include <optional>
#include <string>
#include <string_view>

// What a feed offers. A field is empty where the feed gave none.
struct KzFeedOffer {
  // The offered version as the feed wrote it; only its leading whole number is compared.
  std::optional<platform::plist::Value> version;
  // The version text to show.
  std::optional<std::string> versionString;
  // The download address, unchecked.
  std::optional<std::string> url;
};

// Reads the two kinds of update feed: the bytes of a document in, its offer out. Reads
// nothing else, from the network or anywhere; any thread.
class KzUpdateFeed {
public:
  // An appcast: the first item's first enclosure gives "sparkle:version",
  // "sparkle:shortVersionString" and "url", attributes matched by the prefix as written.
  // None when the bytes are no well-formed document, it has no item, or its first item no
  // enclosure.
  static std::optional<KzFeedOffer> readAppcast(std::string_view bytes);

  // A version list: the property list dictionary's "groupVersion", "groupVersionString"
  // (text or a number, shown as text) and "url". An unreadable list, or one whose top level
  // is no dictionary, offers nothing: every field stays empty.
  static KzFeedOffer readVersionList(std::string_view bytes);

  // A property list value as a message shows it: text as it is, numbers in decimal; none
  // for no value or one of another kind.
  static std::optional<std::string> textOf(const platform::plist::Value* value);
};
