#include "support/KzLocalPaths.h"

#include "TempHome.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <pwd.h>

namespace {

using ::testing::MatchesRegex;
using Path = KzLocalPaths::Path;

class KzLocalPathsTest : public ::testing::Test {
protected:
  TempHome home;
  std::string at(const char* relative) const {
    return *relative ? (home.home() / relative).string() : home.home().string();
  }
};

TEST_F(KzLocalPathsTest, OrdinaryUserGetsTheFolderTable) {
  KzLocalPaths::ScopedSources user(TempHome::ordinaryUser());
  writeWhole(home.home() / ".config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
  setenv("XDG_VIDEOS_DIR", "/srv/videos", 1);

  const std::pair<Path, Path> expected[] = {
      {KzLocalPaths::userDirectory(), at("")},
      {KzLocalPaths::libraryDirectory(true), at(".local/share")},
      {KzLocalPaths::libraryDirectory(false), "/usr/local/share"},
      {KzLocalPaths::prefsDirectory(true), at(".local/share/Preferences")},
      {KzLocalPaths::prefsDirectory(false), "/usr/local/share/Preferences"},
      {KzLocalPaths::logDirectory(true), at(".local/share/Logs")},
      {KzLocalPaths::applicationDirectory(true), at("Applications")},
      {KzLocalPaths::applicationDirectory(false), "/opt"},
      {KzLocalPaths::adminApplicationDirectory(true), at("Applications/Utilities")},
      {KzLocalPaths::adminApplicationDirectory(false), "/opt/Utilities"},
      {KzLocalPaths::documentDirectory(true), at("Documents")},
      {KzLocalPaths::documentDirectory(false), std::nullopt},
      {KzLocalPaths::cacheDirectory(true), at(".cache")},
      {KzLocalPaths::cacheDirectory(false), "/var/cache"},
      {KzLocalPaths::appSupportDirectory(true), at(".local/share")},
      {KzLocalPaths::desktopDirectory(), at("Schreibtisch")},
      {KzLocalPaths::movieDirectory(), "/srv/videos"},
      {KzLocalPaths::systemLibraryDirectory(), "/usr/share"},
      {KzLocalPaths::localDocumentationDirectory(), "/usr/local/share/doc"},
      {KzLocalPaths::trashDirectory(), at(".Trash")},
      {KzLocalPaths::darwinCacheDirectory(), at(".cache")},
      {KzLocalPaths::tempDirectory(), (home.root() / "tmp").string()},
      {KzLocalPaths::pathForDirectory(KzLocalPaths::libraryKind, KzLocalPaths::userDomain | KzLocalPaths::systemDomain),
       at(".local/share")},
  };
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(expected[i].first, expected[i].second) << "row " << i;
  }
}

TEST_F(KzLocalPathsTest, SuperuserGetsTheConsoleUsersFolders) {
  const std::string alice = (home.root() / "alice").string();
  KzLocalPaths::ScopedSources superuser({[] { return uid_t{0}; }, [] { return std::optional<std::string>("alice"); },
                                         [alice](const std::string& user) {
                                           return user == "alice" ? Path(alice) : std::nullopt;
                                         }});
  setenv("HOME", "/root", 1);
  unsetenv("XDG_DATA_HOME");

  EXPECT_EQ(KzLocalPaths::username(), "alice");
  EXPECT_EQ(KzLocalPaths::userDirectory(), alice);
  EXPECT_EQ(KzLocalPaths::libraryDirectory(true), alice + "/.local/share");
  EXPECT_EQ(KzLocalPaths::prefsDirectory(true), alice + "/.local/share/Preferences");
  EXPECT_EQ(KzLocalPaths::applicationDirectory(true), alice + "/Applications");
  EXPECT_EQ(KzLocalPaths::libraryDirectory(false), "/usr/local/share");
  EXPECT_EQ(KzLocalPaths::systemLibraryDirectory(), "/usr/share");
  EXPECT_EQ(KzLocalPaths::localDocumentationDirectory(), "/usr/local/share/doc");
}

TEST_F(KzLocalPathsTest, SuperuserAtTheLoginScreenHasNoUserFolders) {
  KzLocalPaths::ScopedSources superuser(
      {[] { return uid_t{0}; }, [] { return std::optional<std::string>(); }, nullptr});
  setenv("HOME", "/root", 1);

  EXPECT_EQ(KzLocalPaths::username(), std::nullopt);
  EXPECT_EQ(KzLocalPaths::userDirectory(), std::nullopt);
  EXPECT_EQ(KzLocalPaths::libraryDirectory(true), std::nullopt);
  EXPECT_EQ(KzLocalPaths::prefsDirectory(true), std::nullopt);
  EXPECT_EQ(KzLocalPaths::libraryDirectory(false), "/usr/local/share");
}

TEST_F(KzLocalPathsTest, RandomStringHasTheCountAndAlphabet) {
  EXPECT_EQ(KzLocalPaths::randomString(0), "");
  EXPECT_THAT(KzLocalPaths::randomString(8), MatchesRegex("[a-z0-9]{8}"));
  // Calls in the same second differ: the generator is not reseeded from the clock.
  EXPECT_NE(KzLocalPaths::randomString(32), KzLocalPaths::randomString(32));
}

TEST_F(KzLocalPathsTest, TempFileIsAFreshNameInTheTemporaryFolder) {
  const Path file = KzLocalPaths::tempFile();
  ASSERT_TRUE(file);
  const std::filesystem::path path(*file);
  EXPECT_EQ(path.parent_path(), home.root() / "tmp");
  EXPECT_THAT(path.filename().string(),
              MatchesRegex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}[a-z0-9]{8}"));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_NE(KzLocalPaths::tempFile(), file);
}

TEST_F(KzLocalPathsTest, SystemDirectoryClassification) {
  KzLocalPaths::ScopedSources user(TempHome::ordinaryUser());
  const std::string library = at(".local/share");
  struct Case {
    std::string path;
    bool loose;
    bool exact;
  };
  const Case cases[] = {
      {"/", true, true},
      {"/a", false, false},
      {"//", false, false},
      {library, true, true},
      {library + "/", true, true},
      {at(""), true, true},
      {"/usr/share", true, true},
      {"/usr/local/share/doc/", true, true},
      {"/Volumes", true, true},
      {"/Users/Shared", true, true},
      {"/Volumes/Disk", false, false},
      {"/usr/local/bin", true, false},
      {"/variant/data", true, false},
      {"/usrdata", true, false},
      {"/private/var/tmp", true, false},
      {"/System/Library", true, false},
      {"/home/someone/projects", false, false},
      {at(".local/share/Logs"), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KzLocalPaths::isPathSystemDirectory(c.path), c.loose) << c.path;
    EXPECT_EQ(KzLocalPaths::isPathSystemDirectory(c.path, true), c.exact) << c.path << " (exact)";
  }
}

TEST_F(KzLocalPathsTest, TimeMachineVolumeClassification) {
  const std::pair<const char*, bool> cases[] = {
      {"/Volumes/Backup/Backups.backupdb/mac/2024", true},
      {"/Volumes/Backups.backupdb", true},
      {"/Volumes/Backup/backups.backupdb/mac", false},
      {"/Volumes/Backup/Backups.backupdb2", false},
      {"/Users/me/Backups.backupdb", false},
      {"/Volumes", false},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(KzLocalPaths::isPathOnTimeMachineVolume(path), expected) << path;
  }
}

TEST_F(KzLocalPathsTest, JoinUsesOneSeparator) {
  EXPECT_EQ(KzLocalPaths::join(std::string("/a/"), "/b"), "/a/b");
  EXPECT_EQ(KzLocalPaths::join(std::string("/"), "b"), "/b");
  EXPECT_EQ(KzLocalPaths::join(std::string("/a"), ""), "/a");
  EXPECT_EQ(KzLocalPaths::join(std::nullopt, "b"), std::nullopt);
}

// logind's own record of a seat or session: KEY=value lines.
std::map<std::string, std::string> logindRecord(const std::string& path) {
  std::map<std::string, std::string> fields;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (const auto equals = line.find('='); equals != std::string::npos) {
      fields[line.substr(0, equals)] = line.substr(equals + 1);
    }
  }
  return fields;
}

TEST(KzLocalPathsConsoleUser, AgreesWithLogindsRecordOfSeat0) {
  auto seat = logindRecord("/run/systemd/seats/seat0");
  std::optional<std::string> expected;
  if (seat.contains("ACTIVE") && seat.contains("ACTIVE_UID")) {
    const auto session = logindRecord("/run/systemd/sessions/" + seat["ACTIVE"]);
    const passwd* entry = getpwuid(static_cast<uid_t>(std::stoul(seat["ACTIVE_UID"])));
    if (session.contains("CLASS") && session.at("CLASS") != "greeter" && entry) {
      expected = entry->pw_name;
    }
  }
  EXPECT_EQ(KzLocalPaths::currentConsoleUser(), expected);
}

} // namespace
