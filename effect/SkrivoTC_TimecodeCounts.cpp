#include "effect/SkrivoTC_TimecodeCounts.h"

#include "platform/Text.h"
#include "timecode/KzTimecode.h"

#include <cmath>
#include <stdexcept>

namespace skrivo {
namespace {

constexpr const char* zeroTimecode = "00:00:00:00";

// The frame count of what a user typed, as the conversions read it.
int64_t framesOfTypedText(const std::string& text, bool dropFrame, Timebase timebase) {
  const std::string timecode = KzTimecode::timecodeFromUserString(text, dropFrame, zeroTimecode);
  return KzTimecode::frameCountFromTimecode(timecode, timebase.timebase, timebase.ntsc, dropFrame, 0);
}

} // namespace

bool StartAndOffsetFrames::Entry::holds(const std::string& other, bool otherDropFrame, Timebase otherTimebase) const {
  return filled && dropFrame == otherDropFrame && timebase.timebase == otherTimebase.timebase &&
         timebase.ntsc == otherTimebase.ntsc && text == other;
}

[[gnu::hot]] int64_t StartAndOffsetFrames::startFrame(const std::string& text, bool dropFrame, Timebase timebase) {
  if (!start_.holds(text, dropFrame, timebase)) {
    start_ = {true, text, dropFrame, timebase, {1, framesOfTypedText(text, dropFrame, timebase)}};
  }
  return start_.count.frames;
}

[[gnu::hot]] StartAndOffsetFrames::Offset StartAndOffsetFrames::offset(const std::string& text, bool dropFrame,
                                                                       Timebase timebase) {
  if (!offset_.holds(text, dropFrame, timebase)) {
    const auto [sign, unsignedText] = splitOffsetSign(text);
    offset_ = {true, text, dropFrame, timebase, {sign, framesOfTypedText(unsignedText, dropFrame, timebase)}};
  }
  return offset_.count;
}

[[gnu::hot]] Timebase timebaseOfRate(double rate) {
  const bool ntsc = (rate > 23 && rate < 24) || (rate > 29 && rate < 30) || (rate > 59 && rate < 60);
  // A rate that fits no timebase counts as 0, which the conversions read as 30.
  const double whole = std::ceil(rate);
  const bool fits = whole > -9.0e18 && whole < 9.0e18;
  return {fits ? static_cast<int64_t>(whole) : 0, ntsc};
}

[[gnu::hot]] std::string parameterText(std::string_view buffer) {
  const std::string_view text = buffer.substr(0, buffer.find('\0'));
  if (text.empty() || !platform::text::isUtf8(text)) {
    return zeroTimecode;
  }
  return std::string(text);
}

SignedOffset splitOffsetSign(std::string text) {
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    const int64_t sign = text.front() == '-' ? -1 : 1;
    return {sign, text.substr(1)};
  }
  return {1, std::move(text)};
}

[[gnu::hot]] int64_t shiftedFrame(int32_t frameNumber, int64_t sign, int64_t offsetFrames) {
  int64_t shift = 0;
  int64_t shifted = 0;
  if (__builtin_mul_overflow(sign, offsetFrames, &shift) ||
      __builtin_add_overflow(static_cast<int64_t>(frameNumber), shift, &shifted)) {
    throw std::overflow_error("playback offset out of range");
  }
  return shifted;
}

} // namespace skrivo
