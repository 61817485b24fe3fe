#include "host/avxhost/LogForwarder.h"

#include "host/avxhost/PlayError.h"

#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace host::avxhost {

LogForwarder::LogForwarder(Console& console) : console_(console) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    throw PlayError("cannot make a pipe for the module's log lines");
  }
  stderr_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
  dup2(ends[1], STDERR_FILENO);
  close(ends[1]);
  reader_ = std::jthread([this, readEnd = ends[0]] { forward(readEnd); });
}

LogForwarder::~LogForwarder() {
  // Standard error was the pipe's only writing end: the reader now sees its end.
  dup2(stderr_, STDERR_FILENO);
  reader_.join();
  close(stderr_);
}

void LogForwarder::forward(int readEnd) {
  std::string pending;
  char buffer[4096];
  ssize_t n;
  while ((n = read(readEnd, buffer, sizeof buffer)) > 0) {
    pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      console_.line(stderr_, pending.substr(0, end));
    }
  }
  if (!pending.empty()) {
    console_.line(stderr_, pending);
  }
  close(readEnd);
}

} // namespace host::avxhost
