#include "plugin/SkrivoTC_FrameTimecode.h"

#include "acf/ACFIdentifiers.h"
#include "acf/ACFPtr.h"
#include "acf/ACFResult.h"
#include "effect/SkrivoTC_FrameTimecodes.h"
#include "effect/SkrivoTC_SharedState.h"
#include "plugin/SkrivoTC_Identifiers.h"

namespace skrivo {
namespace {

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

} // namespace

[[gnu::hot]] void runTimecodeWork(IAVXEffectContext& effectContext, int32_t frameNumber, StartAndOffsetFrames& counts) {
  const Timebase rate = timebaseOfRate(effectContext.GetFrameRate());

  const ACFPtr<IAVXParameter> dropFrameParameter = parameter(effectContext, PARAMETER_DropFrame_GUID);
  const bool dropFrame = readDropFrame(*dropFrameParameter);

  const ACFPtr<IAVXParameter> startParameter = parameter(effectContext, PARAMETER_TCStart_GUID);
  const FrameNumbering numbering{rate, dropFrame, counts.startFrame(readText(*startParameter), dropFrame, rate)};
  rememberFrame(frameNumber, ownTimecode(frameNumber, numbering));

  const ACFPtr<IAVXParameter> offsetParameter = parameter(effectContext, PARAMETER_TimeOffset_GUID);
  sendTimecode(offsetTimecode(frameNumber, numbering, counts.offset(readText(*offsetParameter), dropFrame, rate)));
}

} // namespace skrivo
