#pragma once
// What the unit tests of one participant's roles share: a simulated start of time and the
// two SSRCs of a session.
#include "netmidi/SessionTime.h"

#include <cstdint>

namespace skrivotest::simulated {

using namespace std::chrono_literals;

inline const netmidi::Clock::time_point start = netmidi::Clock::time_point{} + 1h;
inline constexpr std::uint32_t ourSsrc = 0x1111;
inline constexpr std::uint32_t peerSsrc = 0x2222;

} // namespace skrivotest::simulated
