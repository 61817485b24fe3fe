#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// Timecode arithmetic: frame counts and timecode strings (HH:MM:SS:FF, or
// HH:MM:SS;FF in drop-frame numbering) at a whole-number timebase, and the
// reading of timecode typed by a user. No state: every operation is a static
// function of its arguments, safe on any thread, and none reports an error.
//
// Shared conventions of the operations:
// - a timebase of 0 or less counts as 30 (except in timeOfDayTimecode);
// - dropFrame takes effect only at timebase 30 or 60;
// - ntsc is accepted by the conversions and not consulted;
// - a negative startFrame stands for 107892, the count of 01:00:00;00 at
//   29.97 drop-frame, the usual first label of a programme;
// - a malformed timecode counts as -1.
//
// Every operation is the library's public surface, whether the effect calls it or not.
class KzTimecode {
public:
  KzTimecode() = delete;

  // The timecode of frame `count` of a sequence whose first frame is
  // `startFrame`. The total wraps into one 24-hour day, negative totals
  // included (-75 at 30 gives 23:59:57:15).
  static std::string timecodeFromFrameCount(int64_t count, int64_t timebase, bool ntsc, bool dropFrame,
                                            int64_t startFrame);

  // The frame count of a timecode, less `startFrame`. Fields are split at ":"
  // and ";" (further fields ignored), each read as a leading decimal integer
  // (0 when it has none) and counted without range limits. -1 when the text
  // has fewer than four fields, or a field or the total does not fit 64 bits.
  static int64_t frameCountFromTimecode(const std::string& timecode, int64_t timebase, bool ntsc, bool dropFrame,
                                        int64_t startFrame);

  // What a user typed, as a timecode string: trailing dots or commas stand for
  // pairs of zeros, one or two digits between dots or commas make one field,
  // and missing leading fields come from `startTimecode` (empty: 00:00:00:00,
  // or 00:00:00;00 with dropFrame). A text of exactly eleven characters is
  // returned as it is. Characters are not validated.
  static std::string timecodeFromUserString(const std::string& text, bool dropFrame,
                                            const std::string& startTimecode);

  // A count of real frames at `fps` as the drop-frame label count it shows,
  // and back: the real count of a label count. Numbering at 29.97 (59.94)
  // and reading back at 30 (60) gives every count again. Rates below half a
  // frame a second, or not finite, leave counts unchanged.
  static uint64_t addDroppedFrames(uint64_t count, double fps);
  static uint64_t subtractDroppedFrames(uint64_t count, double fps);

  // `timecode` stepped by `incrementBy` frames (a malformed text steps from -1).
  static std::string timecode(const std::string& timecode, int64_t incrementBy, int64_t timebase, bool ntsc,
                              bool dropFrame);

  // The real rate of a timebase: timebase x 1000 / 1001 for NTSC 24, 30 and 60,
  // 0 for any other NTSC timebase, the timebase itself without NTSC.
  static double frameRateFromTimebase(int64_t timebase, bool isNTSC);

  // The timecode of a time in seconds at `fps`; a rate that is not a whole
  // number counts as NTSC at the next whole timebase.
  static std::string timecodeFromSeconds(double seconds, float fps, bool dropFrame);

  // The time of day in the local time zone, with the frames of its hundredths
  // of a second. The second form takes the moment, for callers that have one.
  static std::string timeOfDayTimecode(int64_t timebase, bool ntsc, bool dropFrame);
  static std::string timeOfDayTimecode(int64_t timebase, bool ntsc, bool dropFrame,
                                       std::chrono::system_clock::time_point moment);

  // Whether `timecode` lies between `start` and `end` at timebase 24, the counts
  // compared unsigned (so a malformed `end` sets no upper limit).
  static bool timecodeInRange(const std::string& timecode, const std::string& start, const std::string& end);
};

// a - q x b with q the whole part of a / b: for non-negative a, the remainder.
double modulus(double a, double b);
