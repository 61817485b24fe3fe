#pragma once

// The timecode work of a render: the frame's timecode from the effect's three
// parameters, remembered for the end-of-frame hooks and sent, shifted by the
// playback offset, to the tablet.

#include "acf/ACFInterfaces.h"
#include "effect/SkrivoTC_TimecodeCounts.h"

#include <cstdint>

namespace skrivo {

// Reads the parameters, remembers the frame and its timecode, and posts the
// offset timecode to the link. A host call that fails throws its code.
void runTimecodeWork(IAVXEffectContext& effectContext, int32_t frameNumber, StartAndOffsetFrames& counts);

} // namespace skrivo
