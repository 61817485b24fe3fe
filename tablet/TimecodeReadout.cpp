#include "tablet/TimecodeReadout.h"

namespace tablet {

TimecodeReadout::Field TimecodeReadout::take(const std::string& timecode, std::chrono::steady_clock::time_point at) {
  const bool pairOpen = frameExpected_ && at - last_ < pairGap;
  last_ = at;
  if (pairOpen) {
    frameExpected_ = false;
    frame_ = timecode;
    return Field::frame;
  }
  if (!frameExpected_ && timecode == frame_) { // the frame's own again: the end of a frame or a range
    return Field::frame;
  }
  frameExpected_ = true;
  offset_ = timecode;
  return Field::offset;
}

} // namespace tablet
