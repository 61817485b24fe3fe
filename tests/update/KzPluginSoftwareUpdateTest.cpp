#include "Fixtures.h"
#include "TempHome.h"
#include "TestHttpServer.h"

#include "platform/Override.h"
#include "platform/SystemLog.h"
#include "update/KzPluginSoftwareUpdate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace {

using platform::alerts::AlertAnswer;
using platform::plist::Dictionary;
using platform::plist::Value;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr const char* bundleIdentifier = "com.orvanta.skrivo.timecode";
constexpr const char* defaultFeedPath = "/rss/appcasts/com.orvanta.skrivo.timecode.xml";
constexpr const char* offeredMessage = "Version 4.2 is now available. Download now?";
constexpr const char* downloadAddress = "https://downloads.orvanta.com/skrivo/SkrivoTC-4.2.pkg";

Value bundleInfo(std::optional<std::string> version, std::optional<std::string> feedURL) {
  Dictionary entries{{"CFBundleIdentifier", Value{std::string(bundleIdentifier)}}};
  if (version) {
    entries.emplace_back("CFBundleVersion", Value{*version});
  }
  if (feedURL) {
    entries.emplace_back("SUFeedURL", Value{*feedURL});
  }
  return Value{entries};
}

// What the check showed, opened and logged, seen from the test's thread.
class Recorder {
public:
  std::optional<AlertAnswer> answer = AlertAnswer::alternateButton;
  // When set, the alert stays up until the check is stopped.
  bool holdAlert = false;

  void clear() {
    std::lock_guard lock(mutex_);
    alerts_.clear();
    opened_.clear();
    log_.clear();
  }
  std::optional<AlertAnswer> alert(const platform::alerts::Alert& alert, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    alerts_.push_back(alert);
    changed_.notify_all();
    if (holdAlert) {
      changed_.wait(lock, stop, [] { return false; });
      return AlertAnswer::alternateButton;
    }
    return answer;
  }
  void open(const std::string& address) {
    std::lock_guard lock(mutex_);
    opened_.push_back(address);
  }
  void log(std::string_view line) {
    std::lock_guard lock(mutex_);
    log_.emplace_back(line);
  }
  bool waitForAlert() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return !alerts_.empty(); });
  }
  std::vector<platform::alerts::Alert> alerts() const {
    std::lock_guard lock(mutex_);
    return alerts_;
  }
  std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  std::vector<std::string> log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }

private:
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::vector<platform::alerts::Alert> alerts_;
  std::vector<std::string> opened_;
  std::vector<std::string> log_;
};

class KzPluginSoftwareUpdateCheck : public testing::Test {
protected:
  void TearDown() override {
    KzPluginSoftwareUpdate::stopUpdateCheck();
  }

  // The check's services, fetching over HTTP unless `fetch` stands in.
  void install(Value info, platform::web::WebRequestLimits limits = {}, decltype(KzUpdateServices::fetch) fetch = {}) {
    services_.reset();
    services_.emplace(KzUpdateServices{
        .bundleInfo = [info] { return std::optional<Value>(info); },
        .alert =
            [this](const platform::alerts::Alert& alert) {
              return std::optional<platform::alerts::PendingAnswer>(
                  [this, alert](std::stop_token stop) { return recorder.alert(alert, stop); });
            },
        .open = [this](const std::string& address, std::stop_token) { recorder.open(address); },
        .defaultFeedServer = server.origin(),
        .limits = limits,
        .fetch = std::move(fetch),
    });
  }

  // As install, with the feed's documents handed over in this process: `body` at
  // `address`, nothing anywhere else. The addresses asked for go to `fetched`.
  void installInProcess(Value info, const std::string& address, const std::string& body) {
    fetched.clear();
    install(std::move(info), {}, [this, address, body](const platform::web::WebRequest& request, std::stop_token) {
      fetched.push_back(request.address);
      return request.address == address ? std::optional(body) : std::nullopt;
    });
  }

  // Hands `body` over as the appcast and runs one check for a plug-in at `currentVersion`.
  void checkAppcast(const std::string& body, std::optional<std::string> currentVersion) {
    installInProcess(bundleInfo(std::move(currentVersion), appcastAddress), appcastAddress, body);
    KzPluginSoftwareUpdate::checkForUpdatesOnThread();
  }

  void checkVersionList(const std::string& body, std::optional<std::string> currentVersion) {
    installInProcess(bundleInfo(std::move(currentVersion), std::nullopt), server.address(defaultFeedPath), body);
    KzPluginSoftwareUpdate::checkForUpdatesOnThread();
  }

  std::vector<std::string> messagesShown() const {
    std::vector<std::string> messages;
    for (const platform::alerts::Alert& alert : recorder.alerts()) {
      messages.push_back(alert.message);
    }
    return messages;
  }

  // Where the in-process appcast lies; nothing listens there.
  const std::string appcastAddress = "http://127.0.0.1:9/appcast.xml";
  std::vector<std::string> fetched;
  TestHttpServer server;
  Recorder recorder;
  std::optional<platform::override::Override<KzUpdateServices>::Scoped> services_;
  platform::systemlog::SystemLogCapture capture{[this](std::string_view line) { recorder.log(line); }};
};

TEST_F(KzPluginSoftwareUpdateCheck, AppcastWithNewerVersionShowsTheAlert) {
  recorder.answer = AlertAnswer::defaultButton;
  server.serve("/appcast.xml", {200, fixture("appcast-one-item.xml")});
  install(bundleInfo("41", server.address("/appcast.xml")));
  KzPluginSoftwareUpdate::checkForUpdatesOnThread();

  const std::vector<platform::alerts::Alert> alerts = recorder.alerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].title, "Skrivo Plugin Update Available");
  EXPECT_EQ(alerts[0].message, offeredMessage);
  EXPECT_EQ(alerts[0].defaultButton, "Download Update");
  EXPECT_EQ(alerts[0].alternateButton, "Cancel");
  EXPECT_THAT(recorder.opened(), ElementsAre(downloadAddress));
  EXPECT_THAT(recorder.log(), ElementsAre("version: 41", "url: " + server.address("/appcast.xml")));
  const std::vector<TestHttpServer::Request> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_THAT(requests[0].head, testing::HasSubstr("Cache-Control: no-cache"));
}

TEST_F(KzPluginSoftwareUpdateCheck, ComparesLeadingWholeNumbers) {
  struct Case {
    std::optional<std::string> current;
    std::string feed;
    bool offered;
  };
  const Case cases[] = {
      {"41", "42", true},       {"42", "42", false},         {"10", "9", false},
      {"2", "10", true},        {"1", "1.5", false},         {"41", "42b", true},
      {"41", "b42", false},     {std::nullopt, "1", true},   {std::nullopt, "0", false},
      {"1.9.9", " +2.0", true}, {"-3", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("current " + c.current.value_or("(absent)") + ", feed " + c.feed);
    recorder.clear();
    checkAppcast(replaceAll(fixture("appcast-version.xml"), "@VERSION@", c.feed), c.current);
    EXPECT_EQ(recorder.alerts().size(), c.offered ? 1u : 0u);
  }
}

TEST_F(KzPluginSoftwareUpdateCheck, OnlyTheFirstItemAndItsFirstEnclosureCount) {
  struct Case {
    const char* fixture;
    bool reachesComparison;
  };
  const Case cases[] = {
      {"appcast-several-items.xml", true},
      {"appcast-first-item-without-enclosure.xml", false},
      // Attributes count by the prefix written, so "su:version" is no version: 0.
      {"appcast-other-prefix.xml", true},
      {"appcast-bad.xml", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    recorder.clear();
    checkAppcast(fixture(c.fixture), "41");
    EXPECT_THAT(recorder.alerts(), IsEmpty());
    if (c.reachesComparison) {
      EXPECT_THAT(recorder.log(), ElementsAre("version: 41", "url: " + appcastAddress));
    } else {
      EXPECT_THAT(recorder.log(), ElementsAre("version: 41"));
    }
  }
}

TEST_F(KzPluginSoftwareUpdateCheck, UnreadableAppcastEndsTheCheckSilently) {
  server.serveSilently("/silent.xml");
  const std::string huge = std::string(1024 * 1024, ' ') + fixture("appcast-one-item.xml");
  server.serve("/huge.xml", {200, huge});
  server.serve("/huge-unsized.xml", {200, huge, false});
  // The offer itself is well formed, but the document nests deeper than the parser takes.
  std::string deep;
  for (const char* tag : {"<x>", "</x>"}) {
    for (int i = 0; i < 40'000; ++i) {
      deep += tag;
    }
  }
  server.serve("/deep.xml", {200, replaceAll(fixture("appcast-one-item.xml"), "</item>", deep + "</item>")});
  const std::string cases[] = {"/missing.xml", "/silent.xml", "/huge.xml", "/huge-unsized.xml", "/deep.xml"};
  for (const std::string& path : cases) {
    SCOPED_TRACE(path);
    recorder.clear();
    install(bundleInfo("41", server.address(path)),
            {.connectTimeout = std::chrono::seconds(2), .totalTimeout = std::chrono::seconds(1), .maxBytes = 64 * 1024});
    KzPluginSoftwareUpdate::checkForUpdatesOnThread();
    EXPECT_THAT(recorder.alerts(), IsEmpty());
    EXPECT_THAT(recorder.log(), ElementsAre("version: 41"));
  }
}

TEST_F(KzPluginSoftwareUpdateCheck, DefaultLimitsAreTenSecondsToConnectThirtyInAllAndFourMebibytes) {
  // What the real check uses when nothing stands in for its services.
  const platform::web::WebRequestLimits limits = platform::override::Override<KzUpdateServices>::current().limits;
  EXPECT_EQ(limits.connectTimeout, std::chrono::seconds(10));
  EXPECT_EQ(limits.totalTimeout, std::chrono::seconds(30));
  EXPECT_EQ(limits.maxBytes, 4u * 1024 * 1024);

  // The cap at work: the same offer padded to just under and just over 4 MiB.
  const std::string offer = fixture("appcast-one-item.xml");
  struct Case {
    std::size_t size;
    bool offered;
  };
  const Case cases[] = {{4 * 1024 * 1024, true}, {4 * 1024 * 1024 + 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    recorder.clear();
    server.serve("/appcast.xml", {200, offer + std::string(c.size - offer.size(), ' ')});
    install(bundleInfo("41", server.address("/appcast.xml")));
    KzPluginSoftwareUpdate::checkForUpdatesOnThread();
    EXPECT_EQ(recorder.alerts().size(), c.offered ? 1u : 0u);
  }
}

TEST_F(KzPluginSoftwareUpdateCheck, VersionListAtTheDefaultAddress) {
  struct Case {
    const char* fixture;
    std::string current;
    bool offered;
  };
  const Case cases[] = {
      {"version-text.plist", "41", true},     {"version-integer.plist", "41", true},
      {"version-real.plist", "41", true},     {"version-text.plist", "42", false},
      {"version-integer.plist", "42", false}, {"version-real.plist", "42", false},
      {"version-not-dictionary.plist", "41", false},
      // Nested deep enough to exhaust the stack: unreadable.
      {"", "41", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " against " + c.current);
    recorder.clear();
    recorder.answer = AlertAnswer::defaultButton;
    checkVersionList(*c.fixture ? fixture(c.fixture) : nestedPropertyList(40'000), c.current);
    using Texts = std::vector<std::string>;
    EXPECT_EQ(messagesShown(), c.offered ? Texts{offeredMessage} : Texts{});
    EXPECT_EQ(recorder.opened(), c.offered ? Texts{downloadAddress} : Texts{});
    EXPECT_THAT(recorder.log(), ElementsAre("version: " + c.current, "url: " + server.address(defaultFeedPath)));
    EXPECT_THAT(fetched, ElementsAre(server.address(defaultFeedPath)));
  }
}

TEST_F(KzPluginSoftwareUpdateCheck, MissingVersionListStillLogsTheFeedAddress) {
  install(bundleInfo("41", std::nullopt));
  KzPluginSoftwareUpdate::checkForUpdatesOnThread();
  EXPECT_THAT(recorder.alerts(), IsEmpty());
  EXPECT_THAT(recorder.log(), ElementsAre("version: 41", "url: " + server.address(defaultFeedPath)));
}

TEST_F(KzPluginSoftwareUpdateCheck, EmptyFeedAddressUsesTheDefaultAddress) {
  installInProcess(bundleInfo("41", ""), server.address(defaultFeedPath), fixture("version-text.plist"));
  KzPluginSoftwareUpdate::checkForUpdatesOnThread();
  EXPECT_THAT(messagesShown(), ElementsAre(offeredMessage));
  EXPECT_THAT(fetched, ElementsAre(server.address(defaultFeedPath)));
}

TEST_F(KzPluginSoftwareUpdateCheck, CancelOpensAndLogsNothing) {
  recorder.answer = AlertAnswer::alternateButton;
  checkAppcast(fixture("appcast-one-item.xml"), "41");
  EXPECT_THAT(messagesShown(), ElementsAre(offeredMessage));
  EXPECT_THAT(recorder.opened(), IsEmpty());
  EXPECT_EQ(recorder.log().size(), 2u);
}

TEST_F(KzPluginSoftwareUpdateCheck, WithoutAPanelTheOfferGoesToTheLog) {
  recorder.answer = std::nullopt;
  checkAppcast(fixture("appcast-one-item.xml"), "41");
  EXPECT_THAT(recorder.opened(), IsEmpty());
  EXPECT_THAT(recorder.log(), ElementsAre("version: 41", "url: " + appcastAddress,
                                          std::string("Skrivo Plugin Update Available: ") + offeredMessage));
}

TEST_F(KzPluginSoftwareUpdateCheck, VersionTextIsShownLiterallyAndAFileAddressOpensNothing) {
  recorder.answer = AlertAnswer::defaultButton;
  checkAppcast(fixture("appcast-literal-text.xml"), "41");
  EXPECT_THAT(messagesShown(),
              ElementsAre("Version <b>4.2</b> %@ %s {} \\n & \"beta\" is now available. Download now?"));
  EXPECT_THAT(recorder.opened(), IsEmpty());
}

TEST_F(KzPluginSoftwareUpdateCheck, ParserReadsNothingAndSubstitutesNoEntity) {
  server.serve("/rss.dtd", {200, "<!ENTITY name \"from the network\">"});
  server.serve("/remote-entity", {200, "from the network"});
  server.serve("/appcast.xml", {200, replaceAll(fixture("appcast-entities.xml"), "@SERVER@", server.origin())});
  install(bundleInfo("41", server.address("/appcast.xml")));
  KzPluginSoftwareUpdate::checkForUpdatesOnThread();
  EXPECT_THAT(messagesShown(), ElementsAre("Version 4.2 &name; is now available. Download now?"));
  const std::vector<TestHttpServer::Request> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/appcast.xml");
}

TEST_F(KzPluginSoftwareUpdateCheck, AlertNamesAnUnknownVersionWhenTheFeedGivesNoText) {
  install(bundleInfo("41", std::nullopt));
  recorder.answer = AlertAnswer::defaultButton;
  KzPluginSoftwareUpdate::showUpdateAlert({.version = "42", .versionString = std::nullopt, .url = std::nullopt});
  EXPECT_THAT(messagesShown(), ElementsAre("Version unknown is now available. Download now?"));
  EXPECT_THAT(recorder.opened(), IsEmpty());
}

TEST_F(KzPluginSoftwareUpdateCheck, StopDuringARequestToASilentServerReturnsWithinASecond) {
  server.serveSilently("/appcast.xml");
  install(bundleInfo("41", server.address("/appcast.xml")));
  KzPluginSoftwareUpdate::checkForUpdates();
  ASSERT_TRUE(server.waitForRequest("/appcast.xml", std::chrono::seconds(20)));

  const auto start = std::chrono::steady_clock::now();
  KzPluginSoftwareUpdate::stopUpdateCheck();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_THAT(recorder.log(), ElementsAre("version: 41"));
  EXPECT_THAT(recorder.alerts(), IsEmpty());
}

TEST_F(KzPluginSoftwareUpdateCheck, StopGivesUpAnAlertStillShowing) {
  recorder.holdAlert = true;
  server.serve("/appcast.xml", {200, fixture("appcast-one-item.xml")});
  install(bundleInfo("41", server.address("/appcast.xml")));
  KzPluginSoftwareUpdate::checkForUpdates();
  ASSERT_TRUE(recorder.waitForAlert());

  const auto start = std::chrono::steady_clock::now();
  KzPluginSoftwareUpdate::stopUpdateCheck();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_THAT(recorder.opened(), IsEmpty());
}

// The user turns the check at start-up off in the shared preferences, a packager or CI
// through the environment; it stays on otherwise.
TEST_F(KzPluginSoftwareUpdateCheck, StartupCheckHonoursTheOptOuts) {
  const TempHome home;
  const KzLocalPaths::ScopedSources user(TempHome::ordinaryUser());
  const std::filesystem::path preferences = home.home() / ".local/share/Preferences/com.orvanta.global.plist";
  ASSERT_EQ(KzLocalPaths::join(KzLocalPaths::prefsDirectory(true), "com.orvanta.global.plist"), preferences);
  struct Case {
    std::optional<std::string> preference;
    const char* variable;
    bool checks;
  };
  const Case cases[] = {
      {std::nullopt, nullptr, true},
      {"<true/>", nullptr, true},
      {"<false/>", nullptr, false},
      {"<integer>0</integer>", nullptr, false},
      {std::nullopt, "1", false},
      {std::nullopt, "0", true},
      {"<true/>", "1", false},
  };
  server.serve("/appcast.xml", {200, fixture("appcast-one-item.xml")});
  install(bundleInfo("41", server.address("/appcast.xml")));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preference.value_or("no preference") + ", SKRIVO_NO_UPDATE_CHECK=" +
                 (c.variable ? c.variable : "(unset)"));
    std::filesystem::remove(preferences);
    if (c.preference) {
      writeWhole(preferences, "<plist version=\"1.0\"><dict><key>SUCheckAtStartup</key>" + *c.preference +
                                  "</dict></plist>\n");
    }
    if (c.variable) {
      setenv("SKRIVO_NO_UPDATE_CHECK", c.variable, 1);
    } else {
      unsetenv("SKRIVO_NO_UPDATE_CHECK");
    }
    recorder.clear();
    KzPluginSoftwareUpdate::checkForUpdates();
    // A check that started logs the version first, stopped or not; one whose thread ran
    // ahead of the stop may also have read the feed.
    KzPluginSoftwareUpdate::stopUpdateCheck();
    const std::vector<std::string> logged = recorder.log();
    if (c.checks) {
      ASSERT_FALSE(logged.empty());
      EXPECT_EQ(logged.front(), "version: 41");
    } else {
      EXPECT_EQ(logged, std::vector<std::string>{});
    }
  }
  unsetenv("SKRIVO_NO_UPDATE_CHECK");
}

TEST_F(KzPluginSoftwareUpdateCheck, OneCheckRunsAtATime) {
  server.serveSilently("/appcast.xml");
  install(bundleInfo("41", server.address("/appcast.xml")));
  KzPluginSoftwareUpdate::checkForUpdates();
  ASSERT_TRUE(server.waitForRequest("/appcast.xml", std::chrono::seconds(20)));
  KzPluginSoftwareUpdate::checkForUpdates();
  KzPluginSoftwareUpdate::stopUpdateCheck();
  EXPECT_EQ(server.requests().size(), 1u);
}

} // namespace
