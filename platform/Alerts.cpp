#include "platform/Alerts.h"

#include "platform/Process.h"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

namespace platform::alerts {
namespace {

bool hasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) {
      return true;
    }
  }
  return false;
}

std::vector<std::string> zenityArguments(const Alert& alert) {
  return {"--question",
          "--no-markup",
          "--title=" + alert.title,
          "--text=" + alert.message,
          "--ok-label=" + alert.defaultButton,
          "--cancel-label=" + alert.alternateButton};
}

// kdialog reads a message as rich text whenever it looks like markup; escaped and
// marked as rich text, it always shows as written.
std::string literalRichText(const std::string& text) {
  std::string result = "<qt>";
  for (const char c : text) {
    switch (c) {
    case '&': result += "&amp;"; break;
    case '<': result += "&lt;"; break;
    case '>': result += "&gt;"; break;
    case '"': result += "&quot;"; break;
    case '\n': result += "<br/>"; break;
    default: result += c;
    }
  }
  return result + "</qt>";
}

std::vector<std::string> kdialogArguments(const Alert& alert) {
  return {"--title", alert.title, "--yes-label", alert.defaultButton, "--no-label", alert.alternateButton,
          "--yesno", literalRichText(alert.message)};
}

struct PanelProgram {
  const char* name;
  std::vector<std::string> (*arguments)(const Alert&);
  // Exit statuses set through the environment where the program allows it.
  process::Environment settings;
  int alternateStatus;
};

// GTK ends zenity with status 1 when it cannot open the display, which is also
// zenity's usual Cancel; moving Cancel and a closed panel to a status of their own
// tells a panel never shown from a declined offer.
constexpr int zenityAlternateStatus = 10;

// A shutdown closes a panel still showing and must return within a second; the panel
// programs end on SIGTERM at once, and one that does not is killed well inside that.
constexpr std::chrono::milliseconds closingGrace{300};

const PanelProgram zenity{"zenity", zenityArguments,
                          {{"ZENITY_OK", "0"},
                           {"ZENITY_CANCEL", std::to_string(zenityAlternateStatus)},
                           {"ZENITY_ESC", std::to_string(zenityAlternateStatus)}},
                          zenityAlternateStatus};
const PanelProgram kdialog{"kdialog", kdialogArguments, {}, 1};

// Status 0 is the default button and the program's alternate status the other one or a
// closed panel; anything else means the panel could not be shown.
std::optional<AlertAnswer> answerOf(const PanelProgram& program, std::optional<process::Termination> ended) {
  const std::optional<int> status = ended ? ended->exitCode() : std::nullopt;
  if (status == 0) {
    return AlertAnswer::defaultButton;
  }
  if (status == program.alternateStatus) {
    return AlertAnswer::alternateButton;
  }
  return std::nullopt;
}

} // namespace

std::optional<PendingAnswer> showAlertPanel(const Alert& alert) {
  if (!hasDisplay()) {
    return std::nullopt;
  }
  for (const PanelProgram* program : {&zenity, &kdialog}) {
    const std::optional<std::string> path = process::findProgram(program->name);
    if (!path) {
      continue;
    }
    std::optional<process::Process> panel;
    try {
      panel = process::Process::start({.path = *path,
                                       .arguments = program->arguments(alert),
                                       .environment = process::environmentWith(program->settings),
                                       .input = process::Stream::nullDevice,
                                       .output = process::Stream::nullDevice,
                                       .error = process::Stream::nullDevice});
    } catch (const std::exception&) {
      // A panel program that does not start: the next one may.
      continue;
    }
    // Shared only because a PendingAnswer must be copyable; the waiting thread owns it, and
    // the panel ends when the last copy goes.
    auto shown = std::make_shared<process::Process>(std::move(*panel));
    return PendingAnswer([shown, program](std::stop_token stop) -> std::optional<AlertAnswer> {
      const std::optional<process::Termination> ended = shown->wait(stop);
      if (stop.stop_requested()) {
        shown->end(closingGrace);
        return AlertAnswer::alternateButton;
      }
      return answerOf(*program, ended);
    });
  }
  return std::nullopt;
}

} // namespace platform::alerts
