#pragma once

#include <optional>
#include <stop_token>
#include <string>

namespace platform {

// A modal question with two buttons. Every text is shown literally: no markup, no format.
struct Alert {
  std::string title;
  std::string message;
  std::string defaultButton;
  std::string alternateButton;
};

enum class AlertAnswer { defaultButton, alternateButton };

// Shows `alert` on the user's display with zenity (or kdialog) and waits for the
// answer. Gives up the panel and answers alternateButton when `stop` is requested.
// None when no panel could be shown: no display, neither program, or the program failed.
std::optional<AlertAnswer> runAlertPanel(const Alert& alert, std::stop_token stop = {});

} // namespace platform
