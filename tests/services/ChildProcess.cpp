#include "ChildProcess.h"

#include <atomic>
#include <csignal>
#include <stdexcept>
#include <unistd.h>

namespace testservices {
namespace {

platform::process::Launch launchOf(const std::vector<std::string>& argv) {
  const std::optional<std::string> path = argv[0].find('/') == std::string::npos
                                              ? platform::process::findProgram(argv[0])
                                              : std::optional<std::string>(argv[0]);
  if (!path) {
    throw std::runtime_error("cannot start " + argv[0]);
  }
  return {.path = *path, .arguments = {argv.begin() + 1, argv.end()}, .input = platform::process::Stream::nullDevice};
}

platform::process::Process start(platform::process::Launch launch) {
  try {
    return platform::process::Process::start(launch);
  } catch (const std::exception&) {
    throw std::runtime_error("cannot start " + launch.path);
  }
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, int stdoutFd)
    : process_(start([&] {
        platform::process::Launch launch = launchOf(argv);
        launch.outputDescriptor = stdoutFd;
        return launch;
      }())) {}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, Silent)
    : process_(start([&] {
        platform::process::Launch launch = launchOf(argv);
        launch.output = platform::process::Stream::nullDevice;
        launch.error = platform::process::Stream::nullDevice;
        return launch;
      }())) {}

std::optional<platform::process::Termination> ChildProcess::stop(int signal) {
  if (process_.running()) {
    ::kill(process_.id(), signal);
  }
  return process_.wait();
}

std::string runAndRead(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  platform::process::Launch launch = launchOf(argv);
  launch.output = platform::process::Stream::pipe;
  platform::process::Process child = start(launch);
  platform::process::StringSink output;
  if (child.readToEnd(&output, nullptr, {}, timeout) != platform::process::ReadEnd::finished) {
    child.kill(); // too slow: the caller gets nothing and may ask again
    return {};
  }
  return output.text;
}

std::string uniqueName(const std::string& prefix) {
  static std::atomic<int> counter{0};
  return prefix + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

} // namespace testservices
