#include "LoggedProcess.h"

#include "TextFields.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace testservices {
namespace {

constexpr auto pollInterval = std::chrono::milliseconds(5);

std::string logFile(const std::string& name) {
  const char* folder = std::getenv("TMPDIR");
  return (std::filesystem::path(folder != nullptr ? folder : "/tmp") / (uniqueName(name) + ".log")).string();
}

// Standard error joins standard output through the shell, which then becomes the program
// itself (exec), so the process id is the program's. It gets SIGTERM should the test process
// end without stopping it (a sanitizer halting it, say).
std::vector<std::string> withStandardError(const std::vector<std::string>& argv) {
  std::vector<std::string> wrapped{"setpriv", "--pdeathsig", "TERM", "sh", "-c", "exec \"$0\" \"$@\" 2>&1"};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return wrapped;
}

} // namespace

LoggedProcess::LoggedProcess(const std::vector<std::string>& argv, const std::string& name)
    : path_(logFile(name)) {
  const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd == -1) {
    throw std::runtime_error("cannot create " + path_);
  }
  process_ = std::make_unique<ChildProcess>(withStandardError(argv), fd);
  close(fd);
}

LoggedProcess::~LoggedProcess() {
  process_.reset();
  std::error_code error;
  std::filesystem::remove(path_, error);
}

std::string LoggedProcess::text() const {
  std::ifstream file(path_);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::vector<std::string> LoggedProcess::lines() const {
  // Only complete lines: a line being written has no '\n' yet.
  auto all = text();
  all.erase(all.rfind('\n') == std::string::npos ? 0 : all.rfind('\n') + 1);
  return splitText(all, '\n');
}

std::optional<std::string> LoggedProcess::waitForLine(const std::string& fragment,
                                                      std::chrono::milliseconds timeout,
                                                      std::size_t from) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    const bool ended = !process_->running();
    const auto found = lines();
    for (auto index = from; index < found.size(); ++index) {
      if (found[index].find(fragment) != std::string::npos) {
        return found[index];
      }
    }
    if (ended || std::chrono::steady_clock::now() > deadline) {
      return std::nullopt;
    }
    std::this_thread::sleep_for(pollInterval);
  }
}

} // namespace testservices
