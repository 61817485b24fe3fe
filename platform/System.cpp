#include "platform/System.h"

#include <fstream>
#include <optional>
#include <string_view>
#include <sys/utsname.h>
#include <unistd.h>

namespace platform::system {
namespace {

// The value of PRETTY_NAME in an os-release file, without its quotes.
std::optional<std::string> prettyName(const char* path) {
  std::ifstream in(path);
  constexpr std::string_view key = "PRETTY_NAME=";
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with(key)) {
      continue;
    }
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    if (!value.empty()) {
      return value;
    }
  }
  return std::nullopt;
}

} // namespace

std::string systemName() {
  // os-release(5): /etc/os-release first, /usr/lib/os-release as the fallback.
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    if (auto name = prettyName(path)) {
      return *name;
    }
  }
  utsname kernel{};
  if (uname(&kernel) != 0) {
    return "Linux";
  }
  return std::string(kernel.sysname) + " " + kernel.release;
}

int64_t processorCount() {
  const long count = sysconf(_SC_NPROCESSORS_ONLN);
  return count > 0 ? count : 1;
}

uint64_t physicalMemory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  return pages > 0 && pageSize > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) : 0;
}

} // namespace platform::system
