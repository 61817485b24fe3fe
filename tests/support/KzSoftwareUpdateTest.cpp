/*
 * Runs the updater launcher against a scratch root in which small shell scripts play the installed
 * updater and the one carried in the module's resources. Such a script writes how it was started
 * to one shared record file, so a test builds bundles, calls the launcher, waits for the record
 * and compares its lines. Where nothing can be started, the printed and logged text is compared
 * instead. The override of the two locations has to be in force before the launcher is called.
 * Files left by one case stay in the scratch root, so loops over several cases remove what would
 * decide the next one.
 */
#include "support/KzSoftwareUpdate.h"

#include "TaskFixture.h"

#include "platform/Override.h"

#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

constexpr const char* executableName = "Orvanta Software Update";

// The entries go into the dictionary as they are, unescaped, so a caller can pass elements of any
// kind, such as a boolean or an integer, and has to escape special characters itself.
std::string plist(const std::string& entries) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + entries + "</dict></plist>\n";
}

std::string entry(const std::string& key, const std::string& value) {
  return "<key>" + key + "</key><string>" + value + "</string>";
}

// A line counts only once its newline is there: "a\n\nb" gives "a" and an empty line, and the
// unfinished "b" is dropped. Keeping empty lines matters, since an empty argument is recorded as
// one.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

class KzSoftwareUpdateTest : public TaskFixture {
protected:
  fs::path installed() const { return home_.root() / "opt/Orvanta/Orvanta Software Update.app"; }
  fs::path module() const { return home_.root() / "Skrivo Timecode.acf"; }
  fs::path resource() const { return module() / "Contents/Resources/Orvanta Software Update.app"; }
  // The effective user id is part of the name, for example Orvanta-1000 for user 1000. The
  // launcher has to arrive at the same name, as the tests compare whole paths.
  fs::path privateFolder() const { return home_.root() / "tmp" / ("Orvanta-" + std::to_string(geteuid())); }
  fs::path privateCopy() const { return privateFolder() / "Orvanta Software Update.app"; }
  fs::path record() const { return home_.root() / "record"; }
  static fs::path executableOf(const fs::path& bundle) { return bundle / "Contents/Linux" / executableName; }

  // An updater whose executable writes whether it leads a session of its own, its own
  // path and its arguments, one a line, to record().
  void makeUpdater(const fs::path& bundle, const std::string& version) {
    writeWhole(bundle / "Contents/Info.plist",
               plist(entry("CFBundleVersion", version) + entry("CFBundleExecutable", executableName)));
    const fs::path executable = executableOf(bundle);
    // The script fills this file first and then renames it within the same folder, so whoever sees
    // the record finds all its lines in it.
    const std::string partial = record().string() + ".partial";
    // The command name in the stat line stands in parentheses and may hold spaces, so everything
    // up to the last closing one is cut off. What is left begins with state, parent, process group
    // and session, which makes the session the fourth field. A process leads its session when that
    // number is its own process id.
    writeWhole(executable, "#!/bin/sh\n"
                           "read -r stat < /proc/$$/stat\n"
                           "session=$(echo ${stat##*) } | cut -d' ' -f4)\n"
                           "leader=no; [ \"$session\" = \"$$\" ] && leader=yes\n"
                           "{ echo \"session-leader:$leader\"; printf '%s\\n' \"$0\" \"$@\"; } > '" +
                               partial + "' && mv '" + partial + "' '" + record().string() + "'\n");
    fs::permissions(executable, fs::perms::owner_all);
  }

  std::vector<std::string> recorded() {
    // The launch returns without waiting for the updater, so the record may appear later. The
    // expectation is a non-fatal one because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(eventually([&] { return fs::exists(record()); }));
    return linesOf(readWhole(record()));
  }

  // The base fixture is constructed before this member, so the scratch root exists when the paths
  // are built from it. The override ends with the fixture.
  platform::override::Override<KzSoftwareUpdate::Locations>::Scoped locations_{
      {(home_.root() / "opt").string(), module().string()}};
};

TEST_F(KzSoftwareUpdateTest, ChoosesTheNewerCopyByTheLeadingWholeNumberOfItsVersion) {
  struct Case {
    std::optional<std::string> installed;
    std::optional<std::string> resource;
    bool copied;
  };
  // Only the number before the first dot counts, and the resource copy must be strictly greater.
  // "1.9" against "2.0" compares 1 with 2 and copies; "1.2.3" against "1.9" compares 1 with 1 and
  // keeps the installed one. With neither present the installed path is still given and nothing is
  // copied.
  const Case cases[] = {
      {"5", "7", true},
      {"7", "7", false},
      {"8", "7", false},
      {std::nullopt, "3", true},
      {std::nullopt, std::nullopt, false},
      {"1.9", "2.0", true},
      {"1.2.3", "2.0", true},
      {"1.2.3", "1.9", false},
      {"2", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.installed.value_or("-") + " against " + c.resource.value_or("-"));
    fs::remove_all(home_.root() / "opt");
    fs::remove_all(module());
    // A private copy left by the case before would make the check for a copy succeed or fail
    // wrongly, so it goes along with both sources.
    fs::remove_all(privateFolder());
    if (c.installed) {
      makeUpdater(installed(), *c.installed);
    }
    if (c.resource) {
      makeUpdater(resource(), *c.resource);
    }
    EXPECT_EQ(KzSoftwareUpdate::updaterPath(), (c.copied ? privateCopy() : installed()).string());
    EXPECT_EQ(fs::exists(privateCopy()), c.copied);
  }
}

TEST_F(KzSoftwareUpdateTest, NewerResourceUpdaterIsCopiedAnewAndThatCopyIsStarted) {
  makeUpdater(installed(), "5");
  makeUpdater(resource(), "7");
  // A copy laid over the old one would keep this file. Its absence afterwards shows that the old
  // copy was removed first.
  writeWhole(privateCopy() / "Contents/stale", "from an earlier copy");
  KzSoftwareUpdate::automaticallyCheckForUpdates();
  EXPECT_THAT(recorded(), ElementsAre("session-leader:no", executableOf(privateCopy()).string(), "-checkpath",
                                      module().string()));
  EXPECT_FALSE(fs::exists(privateCopy() / "Contents/stale"));
  EXPECT_EQ(readWhole(privateCopy() / "Contents/Info.plist"), readWhole(resource() / "Contents/Info.plist"));
  EXPECT_EQ(fs::status(privateFolder()).permissions() & fs::perms::mask, fs::perms::owner_all);
}

// A resource updater that is a link to a bundle kept elsewhere, by a relative or an
// absolute path: the copy holds that bundle, not the link.
TEST_F(KzSoftwareUpdateTest, LinkedResourceUpdaterIsCopiedAsTheBundleItLeadsTo) {
  const fs::path shared = home_.root() / "shared/Orvanta Software Update.app";
  makeUpdater(shared, "7");
  makeUpdater(installed(), "5");
  fs::create_directories(resource().parent_path());
  // A relative link is resolved from the folder that holds it, so the first target is worked out
  // from there: three levels up, then into shared.
  for (const fs::path& target : {fs::relative(shared, resource().parent_path()), shared}) {
    SCOPED_TRACE(target);
    // Removes the link itself, not the bundle it leads to, which the second round needs again.
    fs::remove(resource());
    // Without this the second round would read the record of the first at once, before its own
    // updater has run.
    fs::remove(record());
    fs::create_directory_symlink(target, resource());
    KzSoftwareUpdate::automaticallyCheckForUpdates();
    EXPECT_THAT(recorded(), ElementsAre("session-leader:no", executableOf(privateCopy()).string(), "-checkpath",
                                        module().string()));
    EXPECT_FALSE(fs::is_symlink(privateCopy()));
  }
}

TEST_F(KzSoftwareUpdateTest, BackgroundCheckPassesCheckpathAndTheModuleBundle) {
  makeUpdater(installed(), "3");
  KzSoftwareUpdate::automaticallyCheckForUpdates();
  EXPECT_THAT(recorded(),
              ElementsAre("session-leader:no", executableOf(installed()).string(), "-checkpath", module().string()));
  // Nobody waits for the updater here, so the process has to see to it that the ended child is
  // reaped.
  EXPECT_TRUE(eventually(hasNoChild));
}

TEST_F(KzSoftwareUpdateTest, CopyGoesOnlyIntoAFolderOfTheUsersOwn) {
  makeUpdater(resource(), "7");
  const fs::path elsewhere = home_.root() / "elsewhere";
  fs::create_directories(elsewhere);

  // Taken under the folder's name: a folder others could write, a link, another user's
  // folder. The copy goes into a fresh private folder instead, and is started from there.
  const std::function<void()> takers[] = {
      [&] {
        fs::create_directories(privateFolder());
        fs::permissions(privateFolder(), fs::perms::all);
      },
      [&] { fs::create_directory_symlink(elsewhere, privateFolder()); },
      [&] {
        fs::create_directory(privateFolder());
        // Giving a folder to another user takes privilege on Linux, so this case needs a run that
        // has it.
        ASSERT_EQ(chown(privateFolder().c_str(), geteuid() + 1, getegid()), 0);
      },
  };
  for (const auto& take : takers) {
    // For the case with the link this takes away only the link; the folder it led to stays and can
    // be checked.
    fs::remove_all(privateFolder());
    take();
    const std::optional<std::string> copy = KzSoftwareUpdate::updaterPath();
    ASSERT_TRUE(copy);
    const fs::path folder = fs::path(*copy).parent_path();
    EXPECT_NE(folder, privateFolder());
    EXPECT_EQ(folder.parent_path(), privateFolder().parent_path());
    // The status is taken without following links, so a link put in the folder's place would not
    // pass for a private folder.
    EXPECT_EQ(fs::symlink_status(folder).permissions() & fs::perms::mask, fs::perms::owner_all);
    EXPECT_EQ(readWhole(fs::path(*copy) / "Contents/Info.plist"), readWhole(resource() / "Contents/Info.plist"));
    EXPECT_FALSE(fs::exists(privateCopy()));
    EXPECT_TRUE(fs::is_empty(elsewhere));
  }
  KzSoftwareUpdate::automaticallyCheckForUpdates();
  // The third taker's folder is still in place, so the path in the second line belongs to a fresh
  // folder and cannot be foretold. Only the argument after it is compared.
  EXPECT_EQ(recorded().at(2), "-checkpath");
}

TEST_F(KzSoftwareUpdateTest, BackgroundCheckReportsWhatCannotBeStarted) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    const char* message;
  };
  const Case cases[] = {
      {"neither copy", [] {}, "Unable to launch Software Update - updater bundle not found."},
      {"no executable named",
       [&] { writeWhole(installed() / "Contents/Info.plist", plist(entry("CFBundleVersion", "4"))); },
       "Unable to launch Software Update - executable path doesn't exist"},
      {"executable missing",
       [&] {
         makeUpdater(installed(), "4");
         fs::remove(executableOf(installed()));
       },
       "Unable to launch Software Update - executable path doesn't exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home_.root() / "opt");
    c.prepare();
    EXPECT_EQ(printedBy(KzSoftwareUpdate::automaticallyCheckForUpdates), std::string(c.message) + "\n");
    EXPECT_THAT(logText(), HasSubstr(c.message));
    // The interactive launch fails silently.
    EXPECT_EQ(printedBy(KzSoftwareUpdate::launchSoftwareUpdate), "");
  }
}

TEST_F(KzSoftwareUpdateTest, StartupChecksUnlessTheSharedPreferenceTurnsItOff) {
  struct Case {
    std::optional<std::string> value;
    bool checks;
  };
  // Only a false boolean or the number 0 turns the check off. A missing file leaves it on, and so
  // does a string, whatever it says.
  const Case cases[] = {
      {std::nullopt, true},
      {"<false/>", false},
      {"<integer>0</integer>", false},
      {"<true/>", true},
      {"<string>no</string>", true},
  };
  const fs::path preferences = fs::path(*KzLocalPaths::prefsDirectory(true)) / "com.orvanta.global.plist";
  // No updater is installed here, so a check that takes place shows as the "not found" message.
  // The log keeps the lines of earlier cases, hence a running total: 1, 1, 1, 2, 3 over the five
  // cases.
  std::size_t checks = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("no file"));
    fs::remove(preferences);
    if (c.value) {
      writeWhole(preferences, plist("<key>SUCheckAtStartup</key>" + *c.value));
    }
    const std::string printed = printedBy([] {
      KzSoftwareUpdate updater;
      updater.awakeFromNib();
    });
    const std::string message = "Unable to launch Software Update - updater bundle not found.";
    checks += c.checks;
    EXPECT_EQ(printed, c.checks ? message + "\n" : "");
    EXPECT_EQ(occurrences(logText(), message), checks);
  }
}

TEST_F(KzSoftwareUpdateTest, ManualCheckOpensTheUpdaterInASessionOfItsOwnWithoutArguments) {
  makeUpdater(installed(), "2");
  KzSoftwareUpdate updater;
  updater.manualUpdateCheck();
  // Exactly two lines are expected, so even an empty argument would fail the match, as it would
  // add an empty third line.
  EXPECT_THAT(recorded(), ElementsAre("session-leader:yes", executableOf(installed()).string()));
  EXPECT_TRUE(eventually(hasNoChild));
}

} // namespace
