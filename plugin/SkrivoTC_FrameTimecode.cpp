#include "plugin/SkrivoTC_FrameTimecode.h"

#include "acf/ACFIdentifiers.h"
#include "acf/ACFPtr.h"
#include "acf/ACFResult.h"
#include "plugin/SkrivoTC_Identifiers.h"
#include "plugin/SkrivoTC_SharedState.h"
#include "timecode/KzTimecode.h"
#include "platform/TextEncoding.h"

#include <cmath>
#include <optional>
#include <stdexcept>

namespace skrivo {
namespace {

constexpr const char* zeroTimecode = "00:00:00:00";
constexpr std::size_t textBufferSize = 256;

[[gnu::hot]] ACFPtr<IAVXParameter> parameter(IAVXEffectContext& effectContext, const _acfUID& parameterID) {
  ACFPtr<IAVXParameter> result;
  ACFCheck(effectContext.GetParameter(parameterID, IID_IAVXParameter, result.putVoid()));
  ACFCheckObject(result.get());
  return result;
}

[[gnu::hot]] bool readDropFrame(IAVXParameter& dropFrame) {
  // The check box is not animated, so its value at the start is its value throughout.
  const int64_t time = 0;
  uint32_t value = 0;
  ACFCheck(dropFrame.GetValueAt(time, ACFTypeID_Boolean, &value, sizeof value));
  return (value & 0xFF) != 0;
}

[[gnu::hot]] std::string readText(IAVXParameter& text) {
  char buffer[textBufferSize] = {};
  ACFCheck(text.GetValue(ACFTypeID_ASCIIString, buffer, sizeof buffer));
  return parameterText(std::string_view(buffer, sizeof buffer));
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

// The frame count of what a user typed, as the conversions read it.
int64_t framesOfTypedText(const std::string& text, bool dropFrame, Timebase timebase) {
  const std::string timecode = KzTimecode::timecodeFromUserString(text, dropFrame, zeroTimecode);
  return KzTimecode::frameCountFromTimecode(timecode, timebase.timebase, timebase.ntsc, dropFrame, 0);
}

} // namespace

bool ParameterCounts::Entry::holds(const std::string& other, bool otherDropFrame, Timebase otherTimebase) const {
  return filled && dropFrame == otherDropFrame && timebase.timebase == otherTimebase.timebase &&
         timebase.ntsc == otherTimebase.ntsc && text == other;
}

[[gnu::hot]] int64_t ParameterCounts::startFrame(const std::string& text, bool dropFrame, Timebase timebase) {
  if (!start_.holds(text, dropFrame, timebase)) {
    start_ = {true, text, dropFrame, timebase, {1, framesOfTypedText(text, dropFrame, timebase)}};
  }
  return start_.count.frames;
}

[[gnu::hot]] ParameterCounts::Offset ParameterCounts::offset(const std::string& text, bool dropFrame, Timebase timebase) {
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

[[gnu::hot]] void runTimecodeWork(IAVXEffectContext& effectContext, int32_t frameNumber, ParameterCounts& counts) {
  const Timebase rate = timebaseOfRate(effectContext.GetFrameRate());
  const auto [timebase, ntsc] = rate;

  const ACFPtr<IAVXParameter> dropFrameParameter = parameter(effectContext, PARAMETER_DropFrame_GUID);
  const bool dropFrame = readDropFrame(*dropFrameParameter);

  const ACFPtr<IAVXParameter> startParameter = parameter(effectContext, PARAMETER_TCStart_GUID);
  const int64_t startFrame = counts.startFrame(readText(*startParameter), dropFrame, rate);

  std::optional<std::string> frameTC;
  if (frameNumber >= 0) {
    frameTC = KzTimecode::timecodeFromFrameCount(frameNumber, timebase, ntsc, dropFrame, startFrame);
  }
  rememberFrame(frameNumber, std::move(frameTC));

  const ACFPtr<IAVXParameter> offsetParameter = parameter(effectContext, PARAMETER_TimeOffset_GUID);
  const auto [sign, offsetFrames] = counts.offset(readText(*offsetParameter), dropFrame, rate);

  postTimecode(KzTimecode::timecodeFromFrameCount(shiftedFrame(frameNumber, sign, offsetFrames), timebase, ntsc,
                                                   dropFrame, startFrame));
}

} // namespace skrivo
