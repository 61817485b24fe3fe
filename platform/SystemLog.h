#pragma once

#include <functional>
#include <string_view>

namespace platform {

// Writes one finished line to the system log (syslog) and to standard error.
// The line is text, never a format. Safe from any thread except a real-time one.
void systemLog(std::string_view line);

// While alive, every line written with systemLog also goes to `sink`, so that
// a test can read what the module logged. One capture at a time.
class SystemLogCapture {
public:
  explicit SystemLogCapture(std::function<void(std::string_view)> sink);
  ~SystemLogCapture();
  SystemLogCapture(const SystemLogCapture&) = delete;
  SystemLogCapture& operator=(const SystemLogCapture&) = delete;
};

} // namespace platform
