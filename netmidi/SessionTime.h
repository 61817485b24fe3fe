#pragma once

#include <chrono>
#include <cstdint>

namespace netmidi {

using Clock = std::chrono::steady_clock;

// The protocol's clock: 100-microsecond units since the session began.
inline std::uint64_t protocolTime(Clock::time_point origin, Clock::time_point now) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now - origin).count() / 100);
}

} // namespace netmidi
