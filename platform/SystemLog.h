#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace platform::systemlog {

// Writes one finished line to the system log (syslog) and to standard error, with its
// control characters escaped (see oneLine). The line is text, never a format. Safe from
// any thread except a real-time one.
void systemLog(std::string_view line);

// `text` as one line, whatever came from outside: C0 controls and DEL escaped ("\n", "\r",
// "\t", else "\xNN"), as is every byte that is not part of well-formed UTF-8; the rest,
// well-formed UTF-8 included, kept as it is. So one event stays one line.
std::string oneLine(std::string_view text);
// The same, appended to `out`.
void appendOneLine(std::string& out, std::string_view text);

// While alive, every line written with systemLog also goes to `sink`, so that
// a test can read what the module logged. One capture at a time.
class SystemLogCapture {
public:
  explicit SystemLogCapture(std::function<void(std::string_view)> sink);
  ~SystemLogCapture();
  SystemLogCapture(const SystemLogCapture&) = delete;
  SystemLogCapture& operator=(const SystemLogCapture&) = delete;
};

} // namespace platform::systemlog
