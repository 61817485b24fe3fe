#include "host/avxhost/Console.h"

#include <iostream>
#include <unistd.h>

namespace host::avxhost {
namespace {

std::string progressBar(std::size_t done, std::size_t total) {
  constexpr std::size_t cells = 30;
  const std::size_t filled = total ? done * cells / total : cells;
  return "[" + std::string(filled, '#') + std::string(cells - filled, '.') + "] " + std::to_string(done) + "/" +
         std::to_string(total);
}

void writeAll(int stream, const std::string& text) {
  std::cout << std::flush;
  for (std::size_t written = 0; written < text.size();) {
    const ssize_t n = ::write(stream, text.data() + written, text.size() - written);
    if (n <= 0) {
      return;
    }
    written += static_cast<std::size_t>(n);
  }
}

} // namespace

void Console::frame(std::size_t done, std::size_t total, const std::string& line) {
  std::lock_guard lock(mutex_);
  if (!cursorControl_) {
    std::cout << line << std::endl;
    return;
  }
  bar_ = progressBar(done, total) + "  " + line;
  std::cout << "\r\033[K" << bar_ << std::flush;
}

void Console::line(int stream, const std::string& text) {
  std::lock_guard lock(mutex_);
  if (cursorControl_) {
    std::cout << "\r\033[K" << std::flush;
  }
  writeAll(stream, text + "\n");
  if (cursorControl_) {
    std::cout << bar_ << std::flush;
  }
}

void Console::finish() {
  std::lock_guard lock(mutex_);
  if (cursorControl_ && !bar_.empty()) {
    std::cout << "\n" << std::flush;
    bar_.clear();
  }
}

} // namespace host::avxhost
