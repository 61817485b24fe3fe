#include "support/KzLocalPaths.h"

#include "platform/Files.h"
#include "platform/Random.h"
#include "platform/Users.h"

#include <array>
#include <cstdlib>
#include <fmt/format.h>
#include <fstream>
#include <vector>

namespace {

using Path = KzLocalPaths::Path;

KzLocalPaths::Sources sources() { return platform::override::Override<KzLocalPaths::Sources>::current(); }

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) {
    return std::nullopt;
  }
  return std::string(value);
}

// The home folder of the process's own user: $HOME, else the password database. The
// superuser's comes from the password database alone: after sudo -E or su without "-",
// HOME is still the console user's, whose folders would be joined to themselves.
Path processHome() {
  if (KzLocalPaths::realUserId() == 0) {
    return KzLocalPaths::homeDirectoryForUserId(0);
  }
  if (auto home = environment("HOME")) {
    return home;
  }
  return platform::users::homeOf(platform::users::realUserId());
}

// An XDG folder variable's value when it is an absolute path. A relative one is invalid
// and ignored: it would put the folder wherever the process happens to run.
std::optional<std::string> folderVariable(const char* name) {
  auto value = environment(name);
  return value && value->starts_with('/') ? value : std::nullopt;
}

// An XDG base folder: the variable when set, else `fallback` under the home folder.
Path baseFolder(const char* variable, std::string_view fallback) {
  if (auto value = folderVariable(variable)) {
    return value;
  }
  return KzLocalPaths::join(processHome(), fallback);
}

// An XDG user folder (documents, desktop, videos): the variable, else user-dirs.dirs,
// else `fallback` under the home folder.
Path userFolder(const char* variable, std::string_view fallback) {
  if (auto value = folderVariable(variable)) {
    return value;
  }
  const Path home = processHome();
  const Path config = KzLocalPaths::join(baseFolder("XDG_CONFIG_HOME", ".config"), "user-dirs.dirs");
  if (home && config) {
    std::ifstream in(*config);
    const std::string key = fmt::format("{}=\"", variable);
    for (std::string line; std::getline(in, line);) {
      if (!line.starts_with(key) || !line.ends_with('"')) {
        continue;
      }
      std::string value = line.substr(key.size(), line.size() - key.size() - 1);
      if (value.starts_with("$HOME/")) {
        return KzLocalPaths::join(home, value.substr(6));
      }
      if (value.starts_with('/')) {
        return value;
      }
    }
  }
  return KzLocalPaths::join(home, fallback);
}

Path userDomainFolder(uint64_t kind) {
  switch (kind) {
  case KzLocalPaths::applicationKind:
    return KzLocalPaths::join(processHome(), "Applications");
  case KzLocalPaths::adminApplicationKind:
    return KzLocalPaths::join(processHome(), "Applications/Utilities");
  case KzLocalPaths::libraryKind:
    return baseFolder("XDG_DATA_HOME", ".local/share");
  case KzLocalPaths::documentationKind:
    return KzLocalPaths::join(processHome(), ".local/share/doc");
  case KzLocalPaths::documentKind:
    return userFolder("XDG_DOCUMENTS_DIR", "Documents");
  case KzLocalPaths::desktopKind:
    return userFolder("XDG_DESKTOP_DIR", "Desktop");
  case KzLocalPaths::cachesKind:
    return baseFolder("XDG_CACHE_HOME", ".cache");
  case KzLocalPaths::applicationSupportKind:
    return KzLocalPaths::join(processHome(), ".local/share");
  case KzLocalPaths::moviesKind:
    return userFolder("XDG_VIDEOS_DIR", "Videos");
  default:
    return std::nullopt;
  }
}

// The machine's folders of each kind; documents, desktop and movies have none.
struct MachineFolders {
  uint64_t kind;
  const char* local;
  const char* system;
};
constexpr MachineFolders machineFolders[] = {
    {KzLocalPaths::applicationKind, "/opt", "/usr/lib"},
    {KzLocalPaths::adminApplicationKind, "/opt/Utilities", "/usr/sbin"},
    {KzLocalPaths::libraryKind, "/usr/local/share", "/usr/share"},
    {KzLocalPaths::documentationKind, "/usr/local/share/doc", "/usr/share/doc"},
    {KzLocalPaths::cachesKind, "/var/cache", "/var/cache"},
    {KzLocalPaths::applicationSupportKind, "/usr/local/share", "/usr/share"},
};

Path machineFolder(uint64_t kind, bool local) {
  for (const MachineFolders& row : machineFolders) {
    if (row.kind == kind) {
      return local ? row.local : row.system;
    }
  }
  return std::nullopt;
}

Path localDomainFolder(uint64_t kind) { return machineFolder(kind, true); }

Path systemDomainFolder(uint64_t kind) { return machineFolder(kind, false); }

// The folder lookup: the folders of `kind` in each domain of the mask `domains`, user
// domain first, for the process's own user.
std::vector<std::string> searchPaths(uint64_t kind, uint64_t domains) {
  std::vector<std::string> paths;
  const std::array lookups{
      std::pair{uint64_t{KzLocalPaths::userDomain}, &userDomainFolder},
      std::pair{uint64_t{KzLocalPaths::localDomain}, &localDomainFolder},
      std::pair{uint64_t{KzLocalPaths::systemDomain}, &systemDomainFolder},
  };
  for (const auto& [domain, lookup] : lookups) {
    if (domains & domain) {
      if (auto path = lookup(kind)) {
        paths.push_back(std::move(*path));
      }
    }
  }
  return paths;
}

std::string withoutTrailingSeparators(std::string path) {
  while (path.size() > 1 && path.back() == '/') {
    path.pop_back();
  }
  return path;
}

} // namespace

uid_t KzLocalPaths::realUserId() {
  const auto replaced = sources().realUserId;
  return replaced ? replaced() : platform::users::realUserId();
}

KzLocalPaths::Path KzLocalPaths::homeDirectoryForUser(const std::string& user) {
  const auto replaced = sources().homeDirectoryForUser;
  return replaced ? replaced(user) : platform::users::homeOf(user);
}

KzLocalPaths::Path KzLocalPaths::homeDirectoryForUserId(uid_t user) {
  const auto replaced = sources().homeDirectoryForUserId;
  return replaced ? replaced(user) : platform::users::homeOf(user);
}

std::optional<std::string> KzLocalPaths::currentConsoleUser() {
  const auto replaced = sources().consoleUser;
  return replaced ? replaced() : platform::users::consoleUser();
}

KzLocalPaths::Path KzLocalPaths::join(const Path& path, std::string_view name) {
  if (!path) {
    return std::nullopt;
  }
  while (name.starts_with('/')) {
    name.remove_prefix(1);
  }
  if (name.empty()) {
    return path;
  }
  std::string joined = *path;
  while (!joined.empty() && joined.back() == '/') {
    joined.pop_back();
  }
  joined += '/';
  joined += name;
  return joined;
}

KzLocalPaths::Path KzLocalPaths::pathForDirectory(uint64_t kind, uint64_t domain) {
  std::vector<std::string> paths = searchPaths(kind, domain);
  if (paths.empty()) {
    return std::nullopt;
  }
  if (realUserId() == 0 && domain == userDomain) {
    // The superuser's folder stands for the same folder in the console user's home.
    std::string_view rest = paths.front();
    if (const Path own = processHome(); own && rest.starts_with(*own)) {
      rest.remove_prefix(own->size());
    }
    return join(userDirectory(), rest);
  }
  return paths.front();
}

namespace {

uint64_t domainFor(bool userDomain) {
  return userDomain ? KzLocalPaths::userDomain : KzLocalPaths::localDomain;
}

} // namespace

KzLocalPaths::Path KzLocalPaths::applicationDirectory(bool userDomain) {
  return pathForDirectory(applicationKind, domainFor(userDomain));
}

KzLocalPaths::Path KzLocalPaths::adminApplicationDirectory(bool userDomain) {
  return pathForDirectory(adminApplicationKind, domainFor(userDomain));
}

KzLocalPaths::Path KzLocalPaths::documentDirectory(bool userDomain) {
  return pathForDirectory(documentKind, domainFor(userDomain));
}

KzLocalPaths::Path KzLocalPaths::libraryDirectory(bool userDomain) {
  return pathForDirectory(libraryKind, domainFor(userDomain));
}

KzLocalPaths::Path KzLocalPaths::prefsDirectory(bool userDomain) {
  return join(libraryDirectory(userDomain), "Preferences");
}

KzLocalPaths::Path KzLocalPaths::cacheDirectory(bool userDomain) {
  return pathForDirectory(cachesKind, domainFor(userDomain));
}

KzLocalPaths::Path KzLocalPaths::appSupportDirectory(bool userDomain) {
  return pathForDirectory(applicationSupportKind, domainFor(userDomain));
}

KzLocalPaths::Path KzLocalPaths::logDirectory(bool userDomain) {
  return join(libraryDirectory(userDomain), "Logs");
}

KzLocalPaths::Path KzLocalPaths::movieDirectory() { return pathForDirectory(moviesKind, userDomain); }

KzLocalPaths::Path KzLocalPaths::desktopDirectory() { return pathForDirectory(desktopKind, userDomain); }

KzLocalPaths::Path KzLocalPaths::systemLibraryDirectory() { return pathForDirectory(libraryKind, systemDomain); }

KzLocalPaths::Path KzLocalPaths::localDocumentationDirectory() {
  return pathForDirectory(documentationKind, localDomain);
}

KzLocalPaths::Path KzLocalPaths::trashDirectory() { return join(userDirectory(), ".Trash"); }

KzLocalPaths::Path KzLocalPaths::tempDirectory() {
  return withoutTrailingSeparators(environment("TMPDIR").value_or("/tmp"));
}

KzLocalPaths::Path KzLocalPaths::privateTempFolder(std::string_view name) {
  const std::string folder = fmt::format("{}/{}-{}", *tempDirectory(), name, platform::users::effectiveUserId());
  if (platform::files::claimPrivateFolder(folder)) {
    return folder;
  }
  // Never a folder someone else controls: they could put a program there for us to run.
  return platform::files::makePrivateFolder(folder + "-");
}

KzLocalPaths::Path KzLocalPaths::darwinCacheDirectory() {
  // The system's per-user cache folder is the process's own, never the console user's.
  return baseFolder("XDG_CACHE_HOME", ".cache");
}

KzLocalPaths::Path KzLocalPaths::userDirectory() {
  if (realUserId() != 0) {
    return processHome();
  }
  const auto user = currentConsoleUser();
  return user ? homeDirectoryForUser(*user) : std::nullopt;
}

std::optional<std::string> KzLocalPaths::username() {
  const uid_t uid = realUserId();
  if (uid != 0) {
    if (auto name = platform::users::nameOf(uid)) {
      return name;
    }
    return environment("USER");
  }
  return currentConsoleUser();
}

std::string KzLocalPaths::uuid() {
  std::array<unsigned char, 16> bytes{};
  if (!platform::random::fill(bytes)) {
    return {};
  }
  // RFC 4122 version 4 (random) and variant 1.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      text += '-';
    }
    text += fmt::format("{:02X}", bytes[i]);
  }
  return text;
}

std::string KzLocalPaths::randomString(uint64_t count) {
  static constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  // Bytes from 252 (7 x 36) up are drawn again, so that every character is as likely.
  constexpr unsigned char fairLimit = 252;
  std::string text;
  std::array<unsigned char, 64> bytes{};
  while (text.size() < count) {
    if (!platform::random::fill(bytes)) {
      return {};
    }
    for (std::size_t i = 0; i < bytes.size() && text.size() < count; ++i) {
      if (bytes[i] < fairLimit) {
        text += alphabet[bytes[i] % alphabet.size()];
      }
    }
  }
  return text;
}

KzLocalPaths::Path KzLocalPaths::tempFile() {
  const std::string unique = uuid();
  const std::string random = randomString(8);
  // Without the kernel's randomness there is no name that nobody could guess.
  return unique.empty() || random.empty() ? std::nullopt : join(tempDirectory(), unique + random);
}

bool KzLocalPaths::isPathSystemDirectory(std::string_view path, bool exactMatch) {
  if (path == "/") {
    return true;
  }
  if (path.size() < 3) {
    return false;
  }
  if (path.ends_with('/')) {
    path.remove_suffix(1);
  }
  const std::array<Path (*)(), 20> standardFolders{
      [] { return applicationDirectory(true); },
      [] { return applicationDirectory(false); },
      [] { return adminApplicationDirectory(true); },
      [] { return adminApplicationDirectory(false); },
      [] { return documentDirectory(true); },
      [] { return documentDirectory(false); },
      [] { return libraryDirectory(true); },
      [] { return libraryDirectory(false); },
      [] { return prefsDirectory(true); },
      [] { return prefsDirectory(false); },
      [] { return cacheDirectory(true); },
      [] { return cacheDirectory(false); },
      [] { return appSupportDirectory(true); },
      [] { return appSupportDirectory(false); },
      &desktopDirectory,
      &userDirectory,
      &systemLibraryDirectory,
      &localDocumentationDirectory,
      [] { return Path("/Users/Shared"); },
      [] { return Path("/Volumes"); },
  };
  for (const auto& folder : standardFolders) {
    if (folder() == path) {
      return true;
    }
  }
  if (exactMatch) {
    return false;
  }
  for (std::string_view tree : {"/usr", "/var", "/private/var", "/System"}) {
    if (path.starts_with(tree)) {
      return true;
    }
  }
  return false;
}

bool KzLocalPaths::isPathOnTimeMachineVolume(std::string_view path) {
  if (!path.starts_with("/Volumes/")) {
    return false;
  }
  while (!path.empty()) {
    const std::size_t end = path.find('/');
    if (path.substr(0, end) == "Backups.backupdb") {
      return true;
    }
    path.remove_prefix(end == std::string_view::npos ? path.size() : end + 1);
  }
  return false;
}
