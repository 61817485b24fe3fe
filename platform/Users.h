#pragma once
// The users of the machine: the process's own ids, the password database and the person at
// the display. Any thread.
#include <optional>
#include <string>
#include <sys/types.h>

namespace platform::users {

uid_t realUserId();
uid_t effectiveUserId();

// From the password database; none for an unknown user or an empty entry.
std::optional<std::string> nameOf(uid_t user);
std::optional<std::string> homeOf(uid_t user);
std::optional<std::string> homeOf(const std::string& name);

// The login name of the person at the machine's display: the user of logind's active
// session on seat0. None when no session is active there, when it is the login greeter's
// (nobody has logged in yet) or when logind cannot be asked.
std::optional<std::string> consoleUser();

} // namespace platform::users
