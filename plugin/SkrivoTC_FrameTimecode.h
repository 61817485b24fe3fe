#pragma once

// The timecode work of a render: the frame's timecode from the effect's three
// parameters, remembered for the end-of-frame hooks and sent, shifted by the
// playback offset, to the tablet.

#include "acf/ACFInterfaces.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace skrivo {

struct Timebase {
  int64_t timebase;
  bool ntsc;
};

// The whole-number timebase of a host frame rate (rounded up) and whether it is
// one of the NTSC rates just below 24, 30 or 60.
Timebase timebaseOfRate(double rate);

// A text parameter as the host wrote it: the bytes up to the first zero byte,
// all of them when there is none. An empty text or one that is not UTF-8
// counts as "00:00:00:00".
std::string parameterText(std::string_view buffer);

struct SignedOffset {
  int64_t sign;
  std::string text;
};

// One leading "-" or "+" is the sign of the offset; without one it counts forwards.
SignedOffset splitOffsetSign(std::string text);

// The frame counts that an effect's start and offset texts come to, kept while
// the texts and the numbering stay the same: they seldom change while the editor
// plays, and working them out again was most of a new frame's timecode work.
// One per effect object, used by its renders only (one at a time).
class ParameterCounts {
public:
  // The frame count of the start text as typed.
  int64_t startFrame(const std::string& text, bool dropFrame, Timebase timebase);
  // The offset text as typed: its sign and the frame count of the rest.
  struct Offset {
    int64_t sign;
    int64_t frames;
  };
  Offset offset(const std::string& text, bool dropFrame, Timebase timebase);

private:
  struct Entry {
    bool filled = false;
    std::string text;
    bool dropFrame = false;
    Timebase timebase{};
    Offset count{};

    bool holds(const std::string& other, bool otherDropFrame, Timebase otherTimebase) const;
  };

  Entry start_;
  Entry offset_;
};

// Reads the parameters, remembers the frame and its timecode, and posts the
// offset timecode to the link. A host call that fails throws its code.
void runTimecodeWork(IAVXEffectContext& effectContext, int32_t frameNumber, ParameterCounts& counts);

} // namespace skrivo
