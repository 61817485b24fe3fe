/*
 * Runs an editor as a child process and drives it as a person would, with one xdotool command per
 * step. A reader thread gathers what the editor writes to its standard error and notes when it
 * last wrote; the waiting methods poll that text and time, which mutex_ guards. Keys and typed
 * text go to whatever has the focus, so waitForWindow, which focuses the editor's window, comes
 * before them. Clicks and drags use screen coordinates.
 */
#include "GuiEditor.h"

#include "ChildProcess.h"
#include "TextFields.h"

#include <array>
#include <optional>
#include <span>
#include <stdexcept>

namespace skrivotest {
namespace {

using namespace std::chrono_literals;

constexpr auto pollInterval = 100ms;
constexpr auto quitGrace = 10s;
// An editor that has written nothing for this long is idle.
constexpr auto settled = 1500ms;
constexpr auto settleTimeout = 15s;
// Qt starts a drag once the pointer has moved this far with the button down, in steps it sees.
constexpr int dragSteps = 6;
constexpr auto dragStepPause = 150ms;

platform::process::Process startEditor(const std::vector<std::string>& argv,
                                       const platform::process::Environment& environment) {
  // A name without a slash is looked up as an installed program; one with a slash is taken as a
  // path as it stands. An empty argv throws here, before argv.begin() + 1 is formed below.
  const std::optional<std::string> path = argv.at(0).find('/') == std::string::npos
                                              ? platform::process::findProgram(argv[0])
                                              : std::optional<std::string>(argv[0]);
  if (!path) {
    throw std::runtime_error(argv[0] + " is not installed");
  }
  // Only standard error is piped, so waitForOutput and waitUntilQuiet take no notice of what the
  // editor prints to standard output.
  return platform::process::Process::start({.path = *path,
                                            .arguments = {argv.begin() + 1, argv.end()},
                                            .environment = platform::process::environmentWith(environment),
                                            .input = platform::process::Stream::nullDevice,
                                            .output = platform::process::Stream::nullDevice,
                                            .error = platform::process::Stream::pipe});
}

// Appends what the editor writes to a string the test reads.
class OutputSink final : public platform::process::PipeSink {
public:
  OutputSink(std::mutex& mutex, std::string& text, std::chrono::steady_clock::time_point& last)
      : mutex_(mutex), text_(text), last_(last) {}
  std::span<std::byte> room() override { return buffer_; }
  // The buffer is filled again by the next read, so its bytes are copied out here. Text split
  // between two reads joins up again in text_.
  void filled(std::size_t count) override {
    std::lock_guard lock(mutex_);
    text_.append(reinterpret_cast<const char*>(buffer_.data()), count);
    last_ = std::chrono::steady_clock::now();
  }

private:
  std::mutex& mutex_;
  std::string& text_;
  std::chrono::steady_clock::time_point& last_;
  std::array<std::byte, 4096> buffer_{};
};

} // namespace

// The last output counts from the start, so an editor that has written nothing yet is not taken
// for one long quiet. The reader uses the other members and must start after them.
GuiEditor::GuiEditor(const std::vector<std::string>& argv, const platform::process::Environment& environment)
    : process_(startEditor(argv, environment)), lastOutput_(std::chrono::steady_clock::now()),
      reader_([this](std::stop_token stop) { gather(stop); }) {}

GuiEditor::~GuiEditor() {
  reader_.request_stop();
  reader_.join();
  process_.kill();
  process_.wait();
}

void GuiEditor::gather(std::stop_token stop) {
  OutputSink sink(mutex_, output_, lastOutput_);
  process_.readToEnd(nullptr, &sink, stop);
}

bool GuiEditor::waitForWindow(const std::string& name, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const std::string pid = std::to_string(process_.id());
  while (std::chrono::steady_clock::now() < deadline) {
    const std::vector<std::string> windows = testservices::splitText(
        testservices::runAndRead({"xdotool", "search", "--onlyvisible", "--pid", pid, "--name", name}), '\n');
    if (!windows.empty()) {
      window_ = windows.front();
      xdotool({"windowfocus", "--sync", window_});
      return true;
    }
    // An editor that has exited ends the wait at once instead of using up the timeout.
    if (!process_.running()) {
      return false;
    }
    std::this_thread::sleep_for(pollInterval);
  }
  return false;
}

// Searches everything written since the start, so text from an earlier step also counts.
bool GuiEditor::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (output().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(pollInterval);
  }
  return true;
}

// Silence is measured from the last output, not from the call: with quiet at 1500 ms and output 1
// s ago, this waits about another 500 ms. Reaching the timeout returns just the same, with no sign
// to the caller.
void GuiEditor::waitUntilQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    {
      // Held only for the check, so that the reader can append during the sleep.
      std::lock_guard lock(mutex_);
      if (now - lastOutput_ >= quiet || now > deadline) {
        return;
      }
    }
    std::this_thread::sleep_for(pollInterval);
  }
}

void GuiEditor::xdotool(std::vector<std::string> arguments) const {
  arguments.insert(arguments.begin(), "xdotool");
  testservices::runAndRead(arguments);
}

void GuiEditor::click(Point at) const {
  // Approached as a hand does: a control that has not seen the pointer arrive (right after a
  // drop on it, say) may let a click through.
  xdotool({"mousemove", "--sync", std::to_string(at.x + 1), std::to_string(at.y + 1)});
  std::this_thread::sleep_for(dragStepPause);
  xdotool({"mousemove", "--sync", std::to_string(at.x), std::to_string(at.y), "click", "1"});
}

void GuiEditor::clickAndSettle(Point at) const {
  click(at);
  waitUntilQuiet(settled, settleTimeout);
}

void GuiEditor::drag(Point from, Point to) const {
  xdotool({"mousemove", "--sync", std::to_string(from.x), std::to_string(from.y), "mousedown", "1"});
  for (int step = 1; step <= dragSteps; ++step) {
    std::this_thread::sleep_for(dragStepPause);
    // Multiplying before dividing makes the last step land exactly on the target: from x 112 to 84
    // the first step gives 112 - 28 / 6 = 108, the sixth 84.
    xdotool({"mousemove", std::to_string(from.x + (to.x - from.x) * step / dragSteps),
             std::to_string(from.y + (to.y - from.y) * step / dragSteps)});
  }
  std::this_thread::sleep_for(dragStepPause);
  xdotool({"mouseup", "1"});
}

void GuiEditor::type(const std::string& text) const {
  xdotool({"type", "--delay", "20", text});
}

void GuiEditor::search(Point field, const std::string& text) const {
  click(field);
  type(text);
  // A list filters as it is typed into, and says nothing when it is done.
  std::this_thread::sleep_for(settled);
}

void GuiEditor::replaceText(Point field, const std::string& text) const {
  click(field);
  // Selects the old text, so that typing replaces it; Return then enters the new value.
  key("ctrl+a");
  type(text);
  key("Return");
}

void GuiEditor::key(const std::string& keys) const {
  // A space separates keys pressed one after another, while "ctrl+s" stays one chord.
  std::vector<std::string> arguments = testservices::splitText(keys, ' ');
  arguments.insert(arguments.begin(), "key");
  xdotool(arguments);
}

void GuiEditor::quit() {
  // Without a window found earlier no key is sent, and the editor is killed if it still runs after
  // quitGrace.
  if (!window_.empty()) {
    xdotool({"windowfocus", "--sync", window_, "key", "ctrl+q"});
  }
  if (!process_.wait({}, quitGrace)) {
    process_.kill();
    process_.wait();
  }
}

// Returns a copy, since the reader may grow the string as soon as the lock is released.
std::string GuiEditor::output() const {
  std::lock_guard lock(mutex_);
  return output_;
}

void saveScreenshot(const std::string& display, const std::string& path) {
  testservices::runAndRead({"ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-i", display, "-frames:v", "1",
                            path},
                           10s);
}

} // namespace skrivotest
