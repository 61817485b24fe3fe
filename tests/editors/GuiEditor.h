#pragma once

#include "platform/Process.h"

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace skrivotest {

// A place on the private display, in pixels from its top left corner.
struct Point {
  int x;
  int y;
};

// A video editor's GUI on the private display, driven as a person drives it: the pointer
// and the keys through xdotool (XTest), what it writes to standard error gathered for the
// checks. Editors here ignore SIGTERM: it is asked to quit (ctrl+q), then killed by its id.
class GuiEditor {
public:
  GuiEditor(const std::vector<std::string>& argv, const platform::process::Environment& environment);
  ~GuiEditor();
  GuiEditor(const GuiEditor&) = delete;
  GuiEditor& operator=(const GuiEditor&) = delete;

  // Waits (bounded) until a window of the editor whose name holds `name` is shown, and
  // gives it the keyboard; false when none came.
  bool waitForWindow(const std::string& name, std::chrono::milliseconds timeout);
  // Waits (bounded) until its standard error holds `text`.
  bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout) const;
  // Waits (bounded) until it has written nothing for `quiet`: the editor is idle.
  void waitUntilQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout) const;

  void click(Point at) const;
  // Clicks, then waits until the editor is idle.
  void clickAndSettle(Point at) const;
  // Presses at one point, moves in steps past the drag distance and lets go at the other.
  void drag(Point from, Point to) const;
  void type(const std::string& text) const;
  // Types `text` into the search field of a list and waits for the list to show what it found.
  void search(Point field, const std::string& text) const;
  // Types `text` over what a text field holds, and confirms it.
  void replaceText(Point field, const std::string& text) const;
  // Presses keys one after another, by xdotool's names: "space", "ctrl+s", "Down Return".
  void key(const std::string& keys) const;

  // Quits as a person does; kills it when it does not end in time.
  void quit();
  // What it wrote to standard error so far.
  std::string output() const;

private:
  void xdotool(std::vector<std::string> arguments) const;
  void gather(std::stop_token stop);

  std::string window_;
  platform::process::Process process_;
  mutable std::mutex mutex_;
  std::string output_;                                    // guarded by mutex_
  std::chrono::steady_clock::time_point lastOutput_;      // guarded by mutex_
  std::jthread reader_;
};

// The whole private display as a PNG, for a person to see what the editor showed.
void saveScreenshot(const std::string& display, const std::string& path);

} // namespace skrivotest
