#pragma once

#include <optional>
#include <string>

namespace platform {

// The login name of the person at the machine's display: the user of logind's active
// session on seat0. None when no session is active there, when it is the login greeter's
// (nobody has logged in yet) or when logind cannot be asked.
std::optional<std::string> consoleUser();

} // namespace platform
