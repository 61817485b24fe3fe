#pragma once

#include "netmidi/Bytes.h"

#include <mutex>
#include <string>
#include <string_view>

namespace netmidi {

enum class LogLevel { error, info, debug };

// One line per event on standard error (the journal, under systemd). Safe
// from any thread but JACK's real-time one.
class Log {
public:
  explicit Log(LogLevel level = LogLevel::info) : level_(level) {}
  virtual ~Log() = default;

  void error(std::string_view line) { write(LogLevel::error, line); }
  void info(std::string_view line) { write(LogLevel::info, line); }
  void debug(std::string_view line) { write(LogLevel::debug, line); }
  bool debugging() const { return level_ == LogLevel::debug; }

protected:
  virtual void emit(std::string_view line);

private:
  void write(LogLevel level, std::string_view line);

  LogLevel level_;
  std::mutex mutex_;
};

// A peer-supplied text in double quotes, with control characters, bytes that
// are not UTF-8 text, quotes and backslashes as \xHH, so a name can neither
// forge a log line nor hide in one.
std::string quoted(std::string_view text);
// "90 5e 7f" for log lines.
std::string hex(ByteView bytes);

} // namespace netmidi
