#include "platform/Text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace encoding = platform::text::encoding;
using namespace std::string_literals;

TEST(PlatformTextEncoding, TellsWellFormedUtf8) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain", true},
      {"caf\xC3\xA9", true},
      {"\xF0\x9F\x8E\xAC", true},                // above U+FFFF
      {"\xEF\xBF\xBD", true},                    // a replacement character written out
      {"\xF4\x8F\xBF\xBF", true},                // U+10FFFF, the last code point
      {"a\0b"s, true},
      {"caf\xC3", false},                        // cut off
      {"\xC0\xAF", false},                       // overlong "/"
      {"\xE0\x80\xAF", false},                   // overlong again, three bytes
      {"\xED\xA0\x80", false},                   // a surrogate
      {"\xF4\x90\x80\x80", false},               // above U+10FFFF
      {"\x80", false},                           // a lone continuation byte
      {"\xFF", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(platform::text::isUtf8(c.bytes), c.valid);
  }
}

TEST(PlatformTextEncoding, DecodesThePlatformsEncodingsOrGivesNone) {
  struct Case {
    std::uint64_t encoding;
    std::string bytes;
    std::optional<std::string> utf8;
  };
  const std::string cafe = "caf\xC3\xA9";
  const Case cases[] = {
      {encoding::ascii, "plain", "plain"},
      {encoding::ascii, "caf\xE9", std::nullopt},
      {encoding::utf8, cafe, cafe},
      {encoding::utf8, "caf\xC3", std::nullopt},
      {encoding::isoLatin1, "caf\xE9", cafe},
      {encoding::isoLatin1, "\xFF", "\xC3\xBF"},
      {encoding::isoLatin5, "\xDD\xFE", "\xC4\xB0\xC5\x9F"},     // İş: Turkish letters where Latin 1 has Ý, þ
      {encoding::isoLatin2, "\xB1", "\xC4\x85"},                 // ą
      {encoding::windowsLatin1, "\x80", "\xE2\x82\xAC"},         // the euro sign
      {encoding::macRoman, "\x8E", cafe.substr(3)},              // é
      {encoding::utf16, "\xFE\xFF\x00h\x00\xE9"s, "h\xC3\xA9"},   // byte-order mark, big-endian
      {encoding::utf16, "\xFF\xFEh\x00\xE9\x00"s, "h\xC3\xA9"},   // byte-order mark, little-endian
      {encoding::utf16, "\x00h\x00i"s, "hi"},                    // no mark: big-endian
      {encoding::utf16BigEndian, "\x00h\xD8\x3C\xDF\xAC"s, "h\xF0\x9F\x8E\xAC"},
      {encoding::utf16LittleEndian, "h\x00\x3C\xD8\xAC\xDF"s, "h\xF0\x9F\x8E\xAC"},
      {encoding::utf16LittleEndian, "h\x00i"s, std::nullopt},    // cut off
      {encoding::utf16BigEndian, "\xD8\x3C\x00h"s, std::nullopt}, // a lone surrogate
      {encoding::utf32LittleEndian, "h\x00\x00\x00"s, "h"},
      {encoding::utf32, "\x00\x00\x00h"s, "h"},                 // no mark: big-endian
      {encoding::utf32, "\xFF\xFE\x00\x00h\x00\x00\x00"s, "h"},
      {encoding::shiftJis, "\x82\xA0", "\xE3\x81\x82"},          // あ
      {encoding::isoLatin1, "", ""},
      {2, "plain", std::nullopt},                                // a code with no encoding here
      {0xFFFFFFFF, "plain", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "encoding " << c.encoding << ", bytes " << testing::PrintToString(c.bytes));
    EXPECT_EQ(platform::text::toUtf8(c.bytes, c.encoding), c.utf8);
  }
}

TEST(PlatformTextEncoding, CountsUtf16Units) {
  EXPECT_EQ(platform::text::utf16Length("plain text, long enough for a whole word"), 40u);
  EXPECT_EQ(platform::text::utf16Length("caf\xC3\xA9 \xF0\x9F\x8E\xAC"), 7u);
}

} // namespace
