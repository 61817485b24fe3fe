#pragma once

#include <chrono>
#include <string>

namespace tablet {

// Tells apart the two timecodes the module sends for each frame, as they
// arrive: first the frame's timecode shifted by the playback offset, then the
// frame's own; at the end of a frame range the frame's own once more. A pair
// that a lost message broke is put right by the next pause in the play.
class TimecodeReadout {
public:
  enum class Field { offset, frame };

  Field take(const std::string& timecode, std::chrono::steady_clock::time_point at);

  // The latest of each; empty until one came.
  const std::string& offset() const { return offset_; }
  const std::string& frame() const { return frame_; }

private:
  // Both of a frame's timecodes leave together; a longer quiet ends a pair.
  static constexpr std::chrono::milliseconds pairGap{500};

  bool frameExpected_ = false;
  std::chrono::steady_clock::time_point last_{};
  std::string offset_;
  std::string frame_;
};

} // namespace tablet
