#pragma once

#include <chrono>
#include <string>
#include <termios.h>
#include <vector>

namespace tablet {

// The commands typed (or piped) to a listening monitor, one per line, on
// standard input. With `editLine` (standard input and output are a terminal)
// the terminal's own echo is off and the line being typed is kept here, for
// the screen to show below the status; the terminal is restored at the end.
class CommandInput {
public:
  explicit CommandInput(bool editLine);
  ~CommandInput();
  CommandInput(const CommandInput&) = delete;
  CommandInput& operator=(const CommandInput&) = delete;

  // Waits up to `wait` for input; gives the lines completed.
  std::vector<std::string> poll(std::chrono::milliseconds wait);
  // The line being typed (with editLine).
  const std::string& typing() const { return typing_; }

private:
  void edit(char c, std::vector<std::string>& lines);

  bool editLine_;
  termios saved_{};
  bool closed_ = false;
  std::string pending_; // read but not yet a whole line
  std::string typing_;
};

} // namespace tablet
