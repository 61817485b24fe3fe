#include "platform/ConsoleUser.h"

#include <cstdlib>
#include <memory>
#include <pwd.h>
#include <string_view>
#include <systemd/sd-login.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

struct FreeDeleter {
  void operator()(char* text) const { std::free(text); }
};
using OwnedText = std::unique_ptr<char, FreeDeleter>;

std::optional<std::string> loginName(uid_t uid) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
    return std::nullopt;
  }
  return std::string(found->pw_name);
}

} // namespace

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
  return loginName(uid);
}

} // namespace platform
