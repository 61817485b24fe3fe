#include "host/avxhost/Console.h"

#include "host/Terminal.h"

#include <iostream>

namespace host::avxhost {
namespace {

std::string progressBar(std::size_t done, std::size_t total) {
  constexpr std::size_t cells = 30;
  const std::size_t filled = total ? done * cells / total : cells;
  return "[" + std::string(filled, '#') + std::string(cells - filled, '.') + "] " + std::to_string(done) + "/" +
         std::to_string(total);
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
  host::writeAll(stream, text + "\n");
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
