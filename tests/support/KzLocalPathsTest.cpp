#include "support/KzLocalPaths.h"

#include "TempHome.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <functional>
#include <map>
#include <pwd.h>
#include <sys/stat.h>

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

TEST_F(KzLocalPathsTest, RelativeFolderVariablesAreIgnored) {
  KzLocalPaths::ScopedSources user(TempHome::ordinaryUser());
  struct Row {
    const char* variable;
    Path (*folder)();
    const char* fallback;
  };
  const Row rows[] = {
      {"XDG_DATA_HOME", [] { return KzLocalPaths::libraryDirectory(true); }, ".local/share"},
      {"XDG_CACHE_HOME", [] { return KzLocalPaths::cacheDirectory(true); }, ".cache"},
      {"XDG_CACHE_HOME", &KzLocalPaths::darwinCacheDirectory, ".cache"},
      {"XDG_VIDEOS_DIR", &KzLocalPaths::movieDirectory, "Videos"},
      {"XDG_DESKTOP_DIR", &KzLocalPaths::desktopDirectory, "Desktop"},
  };
  for (const char* value : {"share", "../share", "./share", "~/share"}) {
    for (const Row& row : rows) {
      setenv(row.variable, value, 1);
      EXPECT_EQ(row.folder(), at(row.fallback)) << row.variable << "=" << value;
    }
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

// sudo -E and su without "-" keep the console user's HOME: the superuser's own home comes
// from the password database, so that the console user's folders are not doubled.
TEST_F(KzLocalPathsTest, SuperuserWithTheConsoleUsersHomeGetsTheirFoldersOnce) {
  const std::string alice = (home.root() / "alice").string();
  const std::string superuser = (home.root() / "superuser").string();
  KzLocalPaths::ScopedSources sources({
      .realUserId = [] { return uid_t{0}; },
      .consoleUser = [] { return std::optional<std::string>("alice"); },
      .homeDirectoryForUser = [alice](const std::string& user) { return user == "alice" ? Path(alice) : std::nullopt; },
      .homeDirectoryForUserId = [superuser](uid_t user) { return user == 0 ? Path(superuser) : std::nullopt; },
  });
  setenv("HOME", alice.c_str(), 1);
  unsetenv("XDG_DATA_HOME");
  unsetenv("XDG_CACHE_HOME");

  EXPECT_EQ(KzLocalPaths::userDirectory(), alice);
  EXPECT_EQ(KzLocalPaths::libraryDirectory(true), alice + "/.local/share");
  EXPECT_EQ(KzLocalPaths::prefsDirectory(true), alice + "/.local/share/Preferences");
  EXPECT_EQ(KzLocalPaths::cacheDirectory(true), alice + "/.cache");
  EXPECT_EQ(KzLocalPaths::applicationDirectory(true), alice + "/Applications");
  EXPECT_EQ(KzLocalPaths::darwinCacheDirectory(), superuser + "/.cache");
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

// Another local user who takes the private folder's name first (a link, a folder of theirs
// or one they could write) gets a fresh private folder of ours beside it, never theirs.
TEST_F(KzLocalPathsTest, PrivateTempFolderIsNeverOneSomeoneElseControls) {
  namespace fs = std::filesystem;
  const fs::path temp = home.root() / "tmp";
  const fs::path named = temp / ("Orvanta-" + std::to_string(geteuid()));
  const fs::path elsewhere = home.root() / "elsewhere";
  fs::create_directories(elsewhere);
  struct Case {
    const char* label;
    std::function<void()> prepare;
    bool named;
  };
  const Case cases[] = {
      {"absent", [] {}, true},
      {"ours already", [&] { fs::create_directory(named); }, true},
      {"ours, others may read",
       [&] {
         fs::create_directory(named);
         fs::permissions(named, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_exec);
       },
       true},
      {"ours, others may write",
       [&] {
         fs::create_directory(named);
         fs::permissions(named, fs::perms::all);
       },
       false},
      {"another user's",
       [&] {
         fs::create_directory(named);
         fs::permissions(named, fs::perms::owner_all);
         ASSERT_EQ(chown(named.c_str(), geteuid() + 1, getegid()), 0);
       },
       false},
      {"a link to a folder elsewhere", [&] { fs::create_directory_symlink(elsewhere, named); }, false},
      {"a dangling link", [&] { fs::create_directory_symlink(home.root() / "nowhere", named); }, false},
      {"a file", [&] { writeWhole(named, "taken"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(temp);
    fs::create_directories(temp);
    c.prepare();
    const fs::file_status taker = fs::symlink_status(named);

    const Path folder = KzLocalPaths::privateTempFolder("Orvanta");
    ASSERT_TRUE(folder);
    EXPECT_EQ(fs::path(*folder).parent_path(), temp);
    EXPECT_EQ(*folder == named.string(), c.named) << *folder;
    if (!c.named) {
      EXPECT_THAT(*folder, MatchesRegex(named.string() + "-[A-Za-z0-9]{6}"));
      EXPECT_EQ(fs::symlink_status(named).type(), taker.type());
      EXPECT_EQ(fs::symlink_status(named).permissions(), taker.permissions());
    }
    struct stat status {};
    ASSERT_EQ(lstat(folder->c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    EXPECT_EQ(status.st_uid, geteuid());
    EXPECT_TRUE(fs::is_empty(elsewhere));
  }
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
