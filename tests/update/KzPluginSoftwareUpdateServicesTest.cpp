#include "Fixtures.h"

#include "platform/AddressOpener.h"
#include "platform/AlertPanel.h"
#include "platform/BundleInfo.h"
#include "platform/WebDocument.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace {

using testing::ElementsAre;

// A folder of its own on PATH holding the fake program under the names given, plus
// the file where the fake records its arguments.
class FakePrograms {
public:
  explicit FakePrograms(std::initializer_list<const char*> names)
      : folder_(std::filesystem::temp_directory_path() / ("skrivo-update-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(folder_);
    for (const char* name : names) {
      std::filesystem::create_symlink(fixturePath("fake-program"), folder_ / name);
    }
    setenv("PATH", folder_.c_str(), 1);
    setenv("FAKE_PROGRAM_RECORD", record().c_str(), 1);
  }
  ~FakePrograms() { std::filesystem::remove_all(folder_); }

  std::filesystem::path record() const { return folder_ / "arguments"; }
  std::vector<std::string> recordedArguments() const {
    std::ifstream in(record());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      lines.push_back(line);
    }
    return lines;
  }

private:
  std::filesystem::path folder_;
};

const platform::Alert alert{"Skrivo Plugin Update Available", "Version <4.2> & more", "Download Update", "Cancel"};

TEST(KzPluginSoftwareUpdatePanel, ZenityGetsTheTextsLiterallyAndItsStatusIsTheAnswer) {
  const FakePrograms fake({"zenity", "kdialog"});
  setenv("DISPLAY", ":fake", 1);
  struct Case {
    const char* status;
    std::optional<platform::AlertAnswer> answer;
  };
  const Case cases[] = {
      {"ZENITY_OK", platform::AlertAnswer::defaultButton},
      {"ZENITY_CANCEL", platform::AlertAnswer::alternateButton},
      {"ZENITY_ESC", platform::AlertAnswer::alternateButton},
      // GTK's own status when the display cannot be opened: no panel was shown.
      {"1", std::nullopt},
      {"255", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    setenv("FAKE_PROGRAM_STATUS", c.status, 1);
    EXPECT_EQ(platform::runAlertPanel(alert), c.answer);
  }
  EXPECT_THAT(fake.recordedArguments(),
              ElementsAre("--question", "--no-markup", "--title=Skrivo Plugin Update Available",
                          "--text=Version <4.2> & more", "--ok-label=Download Update", "--cancel-label=Cancel"));
}

TEST(KzPluginSoftwareUpdatePanel, KdialogGetsTheMessageEscaped) {
  const FakePrograms fake({"kdialog"});
  setenv("DISPLAY", ":fake", 1);
  setenv("FAKE_PROGRAM_STATUS", "1", 1);
  EXPECT_EQ(platform::runAlertPanel(alert), platform::AlertAnswer::alternateButton);
  EXPECT_THAT(fake.recordedArguments(),
              ElementsAre("--title", "Skrivo Plugin Update Available", "--yes-label", "Download Update",
                          "--no-label", "Cancel", "--yesno", "<qt>Version &lt;4.2&gt; &amp; more</qt>"));
}

TEST(KzPluginSoftwareUpdatePanel, NoPanelWithoutADisplayOrAProgram) {
  {
    const FakePrograms fake({"zenity"});
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    EXPECT_EQ(platform::runAlertPanel(alert), std::nullopt);
  }
  const FakePrograms none({});
  setenv("DISPLAY", ":fake", 1);
  EXPECT_EQ(platform::runAlertPanel(alert), std::nullopt);
}

TEST(KzPluginSoftwareUpdateOpener, PassesTheAddressAsOneArgumentWithoutAShell) {
  const FakePrograms fake({"xdg-open"});
  const std::string address = "https://www.orvanta.com/a?b=$(touch${IFS}x)&c=`id`;d";
  platform::openAddress(address);
  EXPECT_THAT(fake.recordedArguments(), ElementsAre(address));
}

TEST(KzPluginSoftwareUpdateWebAddress, AcceptsOnlyWellFormedHttpAndHttps) {
  struct Case {
    const char* address;
    bool accepted;
  };
  const Case cases[] = {
      {"https://downloads.orvanta.com/skrivo/SkrivoTC-4.2.pkg", true},
      {"HTTP://www.orvanta.com", true},
      {"http://127.0.0.1:8080/x?y=1#z", true},
      {"file:///etc/passwd", false},
      {"ftp://www.orvanta.com/x", false},
      {"javascript:alert(1)", false},
      {"www.orvanta.com/download", false},
      {"Download from our site", false},
      {"https://", false},
      {"http:/www.orvanta.com", false},
      {"https://www.orvanta.com/a b", false},
      {"https://www.orvanta.com/\n", false},
      {"--help", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::isWebAddress(c.address), c.accepted) << c.address;
  }
}

TEST(KzPluginSoftwareUpdateWebDocument, ReadsFileAddressesAndRefusesOtherSchemes) {
  const std::string expected = fixture("appcast-one-item.xml");
  EXPECT_EQ(platform::readWebDocument({.address = "file://" + fixturePath("appcast-one-item.xml").string()}),
            expected);
  EXPECT_EQ(platform::readWebDocument({.address = "ftp://127.0.0.1/appcast.xml"}), std::nullopt);
  EXPECT_EQ(platform::readWebDocument({.address = "not an address"}), std::nullopt);
  EXPECT_EQ(platform::readWebDocument({.address = ""}), std::nullopt);
}

TEST(KzPluginSoftwareUpdateBundle, FindsTheBundleOfLoadedCode) {
  void* probe = dlopen(BUNDLE_PROBE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(probe, nullptr) << dlerror();
  auto identifier = reinterpret_cast<const char* (*)()>(dlsym(probe, "bundleProbeIdentifier"));
  ASSERT_NE(identifier, nullptr);
  EXPECT_STREQ(identifier(), "com.orvanta.skrivo.timecode");
  dlclose(probe);

  static const char outsideAnyBundle = 0;
  EXPECT_EQ(platform::bundleInfoHolding(&outsideAnyBundle), std::nullopt);
}

TEST(KzPluginSoftwareUpdateBundle, ReadsTheInformationDictionaryOfABundlePath) {
  const std::optional<platform::plist::Value> info = platform::bundleInfoAt(fixturePath("Skrivo.avx"));
  ASSERT_TRUE(info);
  ASSERT_TRUE(info->find("CFBundleVersion"));
  EXPECT_EQ(*info->find("CFBundleVersion")->string(), "41");
  EXPECT_EQ(platform::bundleInfoAt(fixturePath("no-such.avx")), std::nullopt);
  EXPECT_EQ(platform::bundleInfoAt(fixturePath("")), std::nullopt);
}

} // namespace
