#pragma once

#include <cmath>
#include <cstdint>

namespace host::avxhost {

// A frame rate as the effect reads it: the timebase is the rate rounded up,
// NTSC the rates just below 24, 30 and 60. Drop-frame numbering exists only at
// timebases 30 and 60 (29.97 and 59.94, or the whole rates the effect counts alike).
struct EffectRate {
  explicit EffectRate(double rate)
      : timebase(static_cast<int64_t>(std::ceil(rate))),
        ntsc((rate > 23 && rate < 24) || (rate > 29 && rate < 30) || (rate > 59 && rate < 60)) {}

  bool hasDropFrame() const { return timebase == 30 || timebase == 60; }

  int64_t timebase;
  bool ntsc;
};

} // namespace host::avxhost
