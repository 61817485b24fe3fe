// Peer-supplied names on their way into log lines and JACK client names, and
// the addresses of --allow and --connect.
#include "netmidi/Address.h"
#include "netmidi/JackEndpoint.h"
#include "netmidi/Log.h"
#include "netmidi/Names.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

namespace skrivotest {
namespace {

using namespace netmidi;

TEST(PeerNames, LogLinesQuoteAndEscapeWhatCouldForgeOrHideALine) {
  const std::pair<std::string, std::string> cases[] = {
      {"Skrivo", "\"Skrivo\""},
      {"iPad de Léa", "\"iPad de Léa\""},                       // UTF-8 stays readable
      {"a\nleft: \"x\"", "\"a\\x0aleft: \\x22x\\x22\""},       // a forged second line
      {"back\\slash\x1b[2J", "\"back\\x5cslash\\x1b[2J\""},    // terminal escapes
      {std::string("\xff\xfe", 2), "\"\\xff\\xfe\""},          // not UTF-8
      {"", "\"\""},
  };
  for (const auto& [name, shown] : cases) {
    EXPECT_EQ(netmidi::quoted(name), shown) << name;
  }
}

TEST(PeerNames, JackNamesLoseControlCharactersAndColonsAndKeepWholeCharacters) {
  EXPECT_EQ(jackName("Skrivo", 60), "Skrivo");
  EXPECT_EQ(jackName("a:b\tc", 60), "a_b_c");
  EXPECT_EQ(jackName("", 60), "Network MIDI");
  EXPECT_EQ(jackName("\xc3\xa9\xc3\xa9", 3), "\xc3\xa9"); // é é cut after the first é
}

// What a person sees: one rule for pretty names and port names, valid UTF-8 whatever came.
TEST(PeerNames, ShownNamesAreValidUtf8WithoutControlCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"iPad de Léa", "iPad de Léa"},
      {"a:b", "a:b"},                                   // ':' is JACK's business only
      {"back\x1b[2Jx\ty\x7f", "back_[2Jx_y_"},           // C0 and DEL
      {"c1\xc2\x9b", "c1_"},                             // a C1 control (CSI)
      {std::string("\xff\xfeok", 4), "__ok"},            // not UTF-8
      {"\xe2\x82", "_"},                                 // a character cut short
  };
  for (const auto& [name, shown] : cases) {
    EXPECT_EQ(shownName(name, 255), shown) << name;
    EXPECT_TRUE(platform::text::isUtf8(shownName(name, 255)));
  }
}

TEST(PeerNames, CutsFallBetweenCharacters) {
  std::string euros;
  for (int i = 0; i < 100; ++i) {
    euros += "\xe2\x82\xac"; // 300 bytes of three-byte characters
  }
  EXPECT_EQ(cutAtCharacter(euros, 255).size(), 255u);
  EXPECT_EQ(cutAtCharacter(euros, 254).size(), 252u);
  EXPECT_EQ(cutAtCharacter(euros, 253).size(), 252u);
  EXPECT_EQ(cutAtCharacter("short", 255), "short");
  std::string pairs;
  for (int i = 0; i < 150; ++i) {
    pairs += "\xc3\xa9"; // 300 bytes of two-byte characters
  }
  for (std::size_t limit : {255u, 100u, 7u}) {
    const std::string_view cut = cutAtCharacter(pairs, limit);
    EXPECT_TRUE(platform::text::isUtf8(cut)) << limit;
    EXPECT_GE(cut.size() + 1, limit);
    EXPECT_EQ(shownName(pairs, limit), cut);
  }
}

TEST(Addresses, AllowNetworksParseAndMatch) {
  const auto local = parseNetwork("192.168.1.0/24");
  ASSERT_TRUE(local);
  EXPECT_TRUE(local->contains(0xc0a80107));
  EXPECT_FALSE(local->contains(0xc0a80207));
  const auto one = parseNetwork("10.0.0.5");
  ASSERT_TRUE(one);
  EXPECT_TRUE(one->contains(0x0a000005));
  EXPECT_FALSE(one->contains(0x0a000006));
  EXPECT_TRUE(parseNetwork("0.0.0.0/0")->contains(0x01020304));
  for (const char* bad : {"", "192.168.1.0/33", "192.168.1.0/", "192.168.1/24", "host/8", "1.2.3.4/x"}) {
    EXPECT_FALSE(parseNetwork(bad)) << bad;
  }
}

TEST(Addresses, ConnectTargetsTakeAPortOrTheDefault) {
  EXPECT_EQ(resolve("127.0.0.1", 5004), (Address{0x7f000001, 5004}));
  EXPECT_EQ(resolve("127.0.0.1:6000", 5004), (Address{0x7f000001, 6000}));
  EXPECT_EQ(resolve("localhost:6000", 5004)->port, 6000);
  for (const char* bad : {"", ":5004", "127.0.0.1:0", "127.0.0.1:65535", "127.0.0.1:x"}) {
    EXPECT_FALSE(resolve(bad, 5004)) << bad;
  }
}

} // namespace
} // namespace skrivotest
