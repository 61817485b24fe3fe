#pragma once

#include "host/avxhost/Console.h"

#include <thread>

namespace host::avxhost {

// With a progress bar on screen, the module's system-log lines (its standard
// error) pass through here so that they land above the bar rather than inside
// it. Standard error is a pipe while this lives; its own thread reads the pipe.
class LogForwarder {
public:
  explicit LogForwarder(Console& console);
  ~LogForwarder();
  LogForwarder(const LogForwarder&) = delete;
  LogForwarder& operator=(const LogForwarder&) = delete;

private:
  void forward(int readEnd);

  Console& console_;
  int stderr_ = -1; // the real standard error
  std::jthread reader_;
};

} // namespace host::avxhost
