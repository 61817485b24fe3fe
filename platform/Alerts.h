#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>

namespace platform::alerts {

// A modal question with two buttons. Every text is shown literally: no markup, no format.
struct Alert {
  std::string title;
  std::string message;
  std::string defaultButton;
  std::string alternateButton;
};

enum class AlertAnswer { defaultButton, alternateButton };

// The answer of a panel being shown, awaited on any thread: it gives up the panel and
// answers alternateButton when `stop` is requested, and is none when the panel could
// not be shown after all (the program failed).
using PendingAnswer = std::function<std::optional<AlertAnswer>(std::stop_token stop)>;

// Starts showing `alert` on the user's display with zenity (or kdialog) and returns at
// once; the panel is given up when the answer is dropped unawaited. None when no panel
// can be shown: no display, or neither program could be started.
std::optional<PendingAnswer> showAlertPanel(const Alert& alert);

} // namespace platform::alerts
