/*
 * Draws the status and input lines with terminal control codes, or prints plain lines when not
 * live. On a terminal, timecode and typing only record a change and mark it dirty; refresh draws
 * it once the interval has passed, while note and finish draw at once. drawn_ tells draw whether
 * old lines are there to go back over.
 */
#include "tablet/Screen.h"

#include "host/Terminal.h"

#include <cstdio>
#include <unistd.h>

namespace tablet {
namespace {

constexpr const char* clearLine = "\r\033[K";
constexpr const char* lineUp = "\033[1A";
// A status longer than the terminal is wide is cut rather than wrapped, so that it stays one line.
constexpr const char* wrapOff = "\033[?7l";
constexpr const char* wrapOn = "\033[?7h";

} // namespace

Screen::Screen(bool live, bool inputLine, bool dropFrame)
    : live_(live), inputLine_(live && inputLine), dropFrame_(dropFrame) {}

std::string Screen::shown(const std::string& timecode) const {
  if (!dropFrame_ || timecode.size() < 3) {
    return timecode;
  }
  std::string text = timecode;
  // The third character from the end is the separator before the frames: 01:02:03:04 becomes
  // 01:02:03;04.
  text[text.size() - 3] = ';';
  return text;
}

void Screen::timecode(const char* field, const std::string& timecode, const Status& status) {
  status_ = status;
  dirty_ = true;
  if (!live_) {
    std::printf("%s %s\n", field, shown(timecode).c_str());
    std::fflush(stdout);
  }
}

void Screen::typing(const std::string& text) {
  // The monitor's loop calls this on each pass; unchanged text must not force a redraw.
  if (text == typed_) {
    return;
  }
  typed_ = text;
  if (live_) {
    dirty_ = true;
    lastDraw_ = {}; // what the user types shows at once
  }
}

void Screen::note(int fd, const std::string& line) {
  if (!live_) {
    host::writeAll(fd, line + "\n");
    return;
  }
  // Over the status lines, which are drawn again below it.
  std::string erase = clearLine;
  // The cursor rests on the input line, so the status is one line up; with nothing drawn, going up
  // would erase other output.
  if (drawn_ && inputLine_) {
    erase += lineUp + std::string(clearLine);
  }
  host::writeAll(STDOUT_FILENO, erase);
  host::writeAll(fd, line + "\n");
  // Both lines are gone, so draw must not move up first.
  drawn_ = false;
  draw();
}

void Screen::refresh(std::chrono::steady_clock::time_point now) {
  if (live_ && dirty_ && now - lastDraw_ >= redrawInterval) {
    lastDraw_ = now;
    draw();
  }
}

void Screen::finish() {
  if (!live_) {
    return;
  }
  // Drawn whatever the interval says, so the last counts are not lost.
  draw();
  if (inputLine_) {
    std::fputs(clearLine, stdout); // the unfinished input goes
  } else {
    std::fputs("\n", stdout);
  }
  std::fflush(stdout);
  drawn_ = false;
}

void Screen::draw() {
  std::string text = wrapOff;
  if (drawn_ && inputLine_) {
    text += lineUp;
  }
  text += clearLine + statusLine();
  if (inputLine_) {
    text += "\n" + std::string(clearLine) + "> " + typed_;
  }
  text += wrapOn;
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
  drawn_ = true;
  dirty_ = false;
}

std::string Screen::statusLine() const {
  const std::string none = dropFrame_ ? "--:--:--;--" : "--:--:--:--";
  return "offset " + (status_.offset.empty() ? none : shown(status_.offset)) + "  frame " +
         (status_.frame.empty() ? none : shown(status_.frame)) + "  timecodes " +
         std::to_string(status_.timecodes) + "  incomplete " + std::to_string(status_.incomplete) +
         "  out of order " + std::to_string(status_.outOfOrder);
}

} // namespace tablet
