/*
 * Turns a frame number into the texts sent for it, by shifting the number first and formatting it
 * afterwards, so both timecodes go through the same numbering.
 */
#include "effect/SkrivoTC_FrameTimecodes.h"

#include "timecode/KzTimecode.h"

namespace skrivo {
namespace {

[[gnu::hot]] std::string timecodeOf(int64_t frame, const FrameNumbering& numbering) {
  return KzTimecode::timecodeFromFrameCount(frame, numbering.timebase.timebase, numbering.timebase.ntsc,
                                            numbering.dropFrame, numbering.startFrame);
}

} // namespace

[[gnu::hot]] std::optional<std::string> ownTimecode(int32_t frame, const FrameNumbering& numbering) {
  // Frame 0 is the start itself and still has a timecode.
  if (frame < 0) {
    return std::nullopt;
  }
  return timecodeOf(frame, numbering);
}

[[gnu::hot]] std::string offsetTimecode(int32_t frame, const FrameNumbering& numbering,
                                        StartAndOffsetFrames::Offset offset) {
  return timecodeOf(shiftedFrame(frame, offset.sign, offset.frames), numbering);
}

[[gnu::hot]] FrameSends frameSends(int32_t frame, const FrameNumbering& numbering,
                                   StartAndOffsetFrames::Offset offset) {
  // A negative frame still gets an offset timecode; for frame -1 only `own` stays empty. An
  // overflowing shift throws here, before any result exists.
  std::string shifted = offsetTimecode(frame, numbering, offset);
  return {frame, std::move(shifted), ownTimecode(frame, numbering)};
}

} // namespace skrivo
