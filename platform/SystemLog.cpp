#include "platform/SystemLog.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <syslog.h>

namespace platform {
namespace {

std::mutex captureMutex;
std::function<void(std::string_view)> captureSink;

} // namespace

void systemLog(std::string_view line) {
  const std::string text(line);
  syslog(LOG_NOTICE, "%s", text.c_str());
  std::fprintf(stderr, "%s\n", text.c_str());
  std::lock_guard lock(captureMutex);
  if (captureSink) {
    captureSink(text);
  }
}

SystemLogCapture::SystemLogCapture(std::function<void(std::string_view)> sink) {
  std::lock_guard lock(captureMutex);
  captureSink = std::move(sink);
}

SystemLogCapture::~SystemLogCapture() {
  std::lock_guard lock(captureMutex);
  captureSink = nullptr;
}

} // namespace platform
