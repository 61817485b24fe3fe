#include "Fixtures.h"

#include "update/KzUpdateFeed.h"

#include <gtest/gtest.h>

namespace {

constexpr const char* offeredAddress = "https://downloads.orvanta.com/skrivo/SkrivoTC-4.2.pkg";

// An offer as text, so that a table can hold what a feed should give.
struct Fields {
  std::optional<std::string> version;
  std::optional<std::string> versionString;
  std::optional<std::string> url;
  friend bool operator==(const Fields&, const Fields&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Fields& fields) {
    const auto show = [](const std::optional<std::string>& text) { return text ? '"' + *text + '"' : "(none)"; };
    return out << "{" << show(fields.version) << ", " << show(fields.versionString) << ", " << show(fields.url)
               << "}";
  }
};

Fields fieldsOf(const KzFeedOffer& offer) {
  return {KzUpdateFeed::textOf(offer.version ? &*offer.version : nullptr), offer.versionString, offer.url};
}

TEST(KzUpdateFeed, AppcastOffersTheFirstItemsFirstEnclosure) {
  struct Case {
    std::string name;
    std::string bytes;
    std::optional<Fields> offer;
  };
  const Case cases[] = {
      {"one item", fixture("appcast-one-item.xml"), Fields{"42", "4.2", offeredAddress}},
      {"several items", fixture("appcast-several-items.xml"),
       Fields{"40", "4.0", "https://downloads.orvanta.com/skrivo/SkrivoTC-4.0.pkg"}},
      // A later item's enclosure never stands in for the first one's.
      {"first item without enclosure", fixture("appcast-first-item-without-enclosure.xml"), std::nullopt},
      // Attributes count by the prefix written, so "su:version" is no version.
      {"other prefix", fixture("appcast-other-prefix.xml"),
       Fields{std::nullopt, std::nullopt, "https://downloads.orvanta.com/skrivo/SkrivoTC-9.9.pkg"}},
      {"not well formed", fixture("appcast-bad.xml"), std::nullopt},
      {"no item", "<rss><channel><title>Nothing yet</title></channel></rss>", std::nullopt},
      {"empty", "", std::nullopt},
      // Markup and format directives in the text are data, kept as the document wrote them.
      {"literal text", fixture("appcast-literal-text.xml"),
       Fields{"42", "<b>4.2</b> %@ %s {} \\n & \"beta\"", "file:///etc/passwd"}},
      // No entity is substituted and no external one fetched; nothing listens at port 9.
      {"entities", replaceAll(fixture("appcast-entities.xml"), "@SERVER@", "http://127.0.0.1:9"),
       Fields{"42", "4.2 &name;", offeredAddress}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<KzFeedOffer> offer = KzUpdateFeed::readAppcast(c.bytes);
    ASSERT_EQ(offer.has_value(), c.offer.has_value());
    if (offer) {
      EXPECT_EQ(fieldsOf(*offer), *c.offer);
    }
  }
}

TEST(KzUpdateFeed, VersionListReadsItsDictionaryOrOffersNothing) {
  struct Case {
    std::string name;
    std::string bytes;
    Fields offer;
  };
  const Fields nothing{};
  const Case cases[] = {
      {"text version", fixture("version-text.plist"), {"42", "4.2", offeredAddress}},
      {"integer version", fixture("version-integer.plist"), {"42", "4.2", offeredAddress}},
      {"real version", fixture("version-real.plist"), {"42.9", "4.2", offeredAddress}},
      // A number as the version text is shown as text; an address must be text.
      {"numbers elsewhere",
       "<plist version=\"1.0\"><dict><key>groupVersionString</key><integer>5</integer>"
       "<key>url</key><integer>1</integer></dict></plist>",
       {std::nullopt, "5", std::nullopt}},
      {"top level no dictionary", fixture("version-not-dictionary.plist"), nothing},
      // Nested deep enough to exhaust the stack: unreadable.
      {"nested too deep", nestedPropertyList(40'000), nothing},
      {"no property list", "<html>Not found</html>", nothing},
      {"empty", "", nothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fieldsOf(KzUpdateFeed::readVersionList(c.bytes)), c.offer);
  }
}

} // namespace
