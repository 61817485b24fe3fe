#include "tablet/CommandInput.h"

#include <cerrno>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace tablet {
namespace {

constexpr char eraseChar = 0x7F;
constexpr char backspace = 0x08;
constexpr char killLine = 0x15; // Ctrl-U
// Far beyond any command; the rest of a longer line is dropped, so that input
// without line ends (binary garbage, a stuck writer) holds no growing memory.
constexpr std::size_t longestLine = 1024;

} // namespace

CommandInput::CommandInput(bool editLine) : editLine_(editLine) {
  if (editLine_ && tcgetattr(STDIN_FILENO, &saved_) == 0) {
    termios raw = saved_;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO); // ISIG stays: Ctrl-C still stops
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    editLine_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
  } else {
    editLine_ = false;
  }
}

CommandInput::~CommandInput() {
  if (editLine_) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  }
}

std::vector<std::string> CommandInput::poll(std::chrono::milliseconds wait) {
  std::vector<std::string> lines;
  if (closed_) {
    std::this_thread::sleep_for(wait);
    return lines;
  }
  pollfd input{STDIN_FILENO, POLLIN, 0};
  if (::poll(&input, 1, static_cast<int>(wait.count())) <= 0) {
    return lines;
  }
  char buffer[256];
  const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
    return lines;
  }
  if (n <= 0) {
    closed_ = true;
    // A last command needs no line end of its own.
    if (!pending_.empty()) {
      lines.push_back(std::move(pending_));
      pending_.clear();
    }
    return lines;
  }
  for (ssize_t i = 0; i < n; ++i) {
    edit(buffer[i], lines);
  }
  return lines;
}

void CommandInput::edit(char c, std::vector<std::string>& lines) {
  if (!editLine_) {
    if (c == '\n') {
      // Lines written on another system end in CR LF.
      if (!pending_.empty() && pending_.back() == '\r') {
        pending_.pop_back();
      }
      lines.push_back(pending_);
      pending_.clear();
    } else if (pending_.size() < longestLine) {
      pending_ += c;
    }
    return;
  }
  if (c == '\n' || c == '\r') {
    lines.push_back(typing_);
    typing_.clear();
  } else if (c == eraseChar || c == backspace) {
    // One character, with the continuation bytes of its UTF-8 form.
    while (!typing_.empty() && (static_cast<unsigned char>(typing_.back()) & 0xC0) == 0x80) {
      typing_.pop_back();
    }
    if (!typing_.empty()) {
      typing_.pop_back();
    }
  } else if (c == killLine) {
    typing_.clear();
  } else if (static_cast<unsigned char>(c) >= 0x20 && typing_.size() < longestLine) {
    typing_ += c;
  }
}

} // namespace tablet
