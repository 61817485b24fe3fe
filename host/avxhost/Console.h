#pragma once

#include <cstddef>
#include <mutex>
#include <string>

namespace host::avxhost {

// Progress on standard output, and what the module and the window report, line
// by line in between. With cursor control (a terminal) the progress is one bar
// redrawn in place; otherwise each frame is a line of its own. Any thread.
class Console {
public:
  explicit Console(bool cursorControl) : cursorControl_(cursorControl) {}

  bool cursorControl() const { return cursorControl_; }

  void frame(std::size_t done, std::size_t total, const std::string& line);
  // A line of its own, above the bar; `stream` is the file descriptor it goes to.
  void line(int stream, const std::string& text);
  void finish();

private:
  const bool cursorControl_;
  std::mutex mutex_;
  std::string bar_;
};

} // namespace host::avxhost
