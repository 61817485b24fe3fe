#include "platform/Users.h"

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <pwd.h>
#include <string_view>
#include <systemd/sd-login.h>
#include <unistd.h>
#include <vector>

namespace platform::users {
namespace {

struct FreeDeleter {
  void operator()(char* text) const { std::free(text); }
};
using OwnedText = std::unique_ptr<char, FreeDeleter>;

// One entry of the password database, looked up by `lookup(entry, buffer, size, found)`
// (getpwuid_r or getpwnam_r), with the field `field` of it.
template <typename Lookup>
std::optional<std::string> entryField(Lookup lookup, char* passwd::*field) {
  // The system's size is a hint: a longer entry asks for a larger buffer with ERANGE.
  constexpr std::size_t largestBuffer = 1 << 20;
  const long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  int error = 0;
  while ((error = lookup(&entry, buffer.data(), buffer.size(), &found)) == ERANGE && buffer.size() < largestBuffer) {
    buffer.resize(buffer.size() * 2);
  }
  if (error != 0 || !found || !(found->*field) || !*(found->*field)) {
    return std::nullopt;
  }
  return std::string(found->*field);
}

std::optional<std::string> fieldOf(uid_t user, char* passwd::*field) {
  return entryField([user](passwd* entry, char* buffer, std::size_t size,
                           passwd** found) { return getpwuid_r(user, entry, buffer, size, found); },
                    field);
}

} // namespace

uid_t realUserId() { return getuid(); }

uid_t effectiveUserId() { return geteuid(); }

std::optional<std::string> nameOf(uid_t user) { return fieldOf(user, &passwd::pw_name); }

std::optional<std::string> homeOf(uid_t user) { return fieldOf(user, &passwd::pw_dir); }

std::optional<std::string> homeOf(const std::string& name) {
  return entryField([&name](passwd* entry, char* buffer, std::size_t size,
                            passwd** found) { return getpwnam_r(name.c_str(), entry, buffer, size, found); },
                    &passwd::pw_dir);
}

std::optional<std::string> consoleUser() {
  char* rawSession = nullptr;
  uid_t uid = 0;
  if (sd_seat_get_active("seat0", &rawSession, &uid) < 0) {
    return std::nullopt;
  }
  const OwnedText session(rawSession);
  char* rawClass = nullptr;
  if (sd_session_get_class(session.get(), &rawClass) < 0) {
    return std::nullopt;
  }
  const OwnedText sessionClass(rawClass);
  if (std::string_view(sessionClass.get()) == "greeter") {
    return std::nullopt;
  }
  return nameOf(uid);
}

} // namespace platform::users
