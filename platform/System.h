#pragma once

#include <cstdint>
#include <string>

namespace platform::system {

// The running system's name as os-release gives it ("Debian GNU/Linux 12 (bookworm)"),
// else the kernel's name and release.
std::string systemName();

// Processors online.
int64_t processorCount();

// Physical memory in bytes.
uint64_t physicalMemory();

} // namespace platform::system
