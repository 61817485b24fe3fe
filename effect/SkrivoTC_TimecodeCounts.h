#pragma once

// The timecode arithmetic of the effect that every front end shares: the
// frame counts of the typed start and offset texts, and each frame's own and
// offset timecodes. No host interface, no threads.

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
class StartAndOffsetFrames {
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

// The frame shifted by the signed offset; throws std::overflow_error when the
// result leaves 64 bits.
int64_t shiftedFrame(int32_t frameNumber, int64_t sign, int64_t offsetFrames);

} // namespace skrivo
