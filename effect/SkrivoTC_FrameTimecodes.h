#pragma once

// How one frame becomes its timecodes, the same for every front end: its own
// timecode from the start, and the one shifted by the playback offset that
// the tablet is sent first.

#include "effect/SkrivoTC_FrameOrder.h"
#include "effect/SkrivoTC_TimecodeCounts.h"

#include <cstdint>
#include <optional>
#include <string>

namespace skrivo {

// The numbering the parameters set: the timebase, drop-frame or not, and the
// frame count of the start.
struct FrameNumbering {
  Timebase timebase;
  bool dropFrame;
  int64_t startFrame;
};

// The frame's own timecode; none for a frame before the start (negative).
std::optional<std::string> ownTimecode(int32_t frame, const FrameNumbering& numbering);

// The frame's timecode shifted by `offset`; throws std::overflow_error when the
// shift leaves 64 bits.
std::string offsetTimecode(int32_t frame, const FrameNumbering& numbering, StartAndOffsetFrames::Offset offset);

// Both, as the frame order takes them.
FrameSends frameSends(int32_t frame, const FrameNumbering& numbering, StartAndOffsetFrames::Offset offset);

} // namespace skrivo
