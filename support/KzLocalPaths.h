#pragma once

#include "platform/Override.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

// Public surface of the support library: the maker's other programs call all of it, so
// some of it has no caller in this module.
//
// Where the standard folders of the user and of the machine are, names for temporary
// files, and tests on paths. Every operation is class-level and asks the system afresh.
//
// When the process runs as the superuser (real user id 0), the user meant is the console
// user, the person logged in at the machine's display, so that a tool run with sudo finds
// that person's folders. A path that cannot be worked out is std::nullopt ("no path").
class KzLocalPaths {
public:
  using Path = std::optional<std::string>;

  // Folder kinds and domains keep the codes of the folder lookup they stand for.
  enum Kind : uint64_t {
    applicationKind = 1,
    adminApplicationKind = 4,
    libraryKind = 5,
    documentationKind = 8,
    documentKind = 9,
    desktopKind = 12,
    cachesKind = 13,
    applicationSupportKind = 14,
    moviesKind = 17,
  };
  enum Domain : uint64_t {
    userDomain = 1,
    localDomain = 2,
    systemDomain = 8,
  };

  // The folder of `kind` in `domain`, or no path.
  static Path pathForDirectory(uint64_t kind, uint64_t domain);

  // `userDomain` true selects the user's folder, false the machine-wide one.
  static Path applicationDirectory(bool userDomain);
  static Path adminApplicationDirectory(bool userDomain);
  static Path documentDirectory(bool userDomain);
  static Path libraryDirectory(bool userDomain);
  static Path prefsDirectory(bool userDomain);
  static Path cacheDirectory(bool userDomain);
  static Path appSupportDirectory(bool userDomain);
  static Path logDirectory(bool userDomain);
  static Path movieDirectory();
  static Path desktopDirectory();
  static Path systemLibraryDirectory();
  static Path localDocumentationDirectory();

  static Path trashDirectory();
  static Path tempDirectory();
  // "<tempDirectory>/<name>-<effective user id>", a folder only this user can reach. When
  // that name is taken (by a link, another user's folder or one others could enter), a
  // fresh private folder beside it instead; no path only when neither can be made.
  static Path privateTempFolder(std::string_view name);
  static Path darwinCacheDirectory();

  // The home folder and login name of the user meant (see above).
  static Path userDirectory();
  static std::optional<std::string> username();
  // The person logged in at seat0, or none (nobody, or only the login greeter).
  static std::optional<std::string> currentConsoleUser();

  // A new random 128-bit UUID text on every call.
  static std::string uuid();
  // `count` characters from "abcdefghijklmnopqrstuvwxyz0123456789".
  static std::string randomString(uint64_t count);
  // A name in the temporary folder: uuid() followed by randomString(8). No file is made.
  static Path tempFile();

  // True for "/", for the standard folders and, unless `exactMatch`, for paths that
  // begin with "/usr", "/var", "/private/var" or "/System".
  static bool isPathSystemDirectory(std::string_view path, bool exactMatch = false);
  // True for a path under "/Volumes/" that has a component "Backups.backupdb".
  static bool isPathOnTimeMachineVolume(std::string_view path);

  // `path` and `name` with one separator between them; no path stays no path.
  static Path join(const Path& path, std::string_view name);

  // The system's answers that tests replace. An empty function asks the system.
  struct Sources {
    std::function<uid_t()> realUserId{};
    std::function<std::optional<std::string>()> consoleUser{};
    std::function<Path(const std::string& user)> homeDirectoryForUser{};
    std::function<Path(uid_t user)> homeDirectoryForUserId{};
  };
  // While alive, the given sources stand in for the system's. One at a time.
  using ScopedSources = platform::override::Override<Sources>::Scoped;

  static uid_t realUserId();
  static Path homeDirectoryForUser(const std::string& user);
  static Path homeDirectoryForUserId(uid_t user);
};
