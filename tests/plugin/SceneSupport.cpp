#include "SceneSupport.h"

#include "plugin/SkrivoTC_Identifiers.h"

#include <algorithm>
#include <iterator>
#include <string>

namespace skrivotest {

std::string digitsOf(const std::string& timecode) {
  std::string digits;
  std::copy_if(timecode.begin(), timecode.end(), std::back_inserter(digits),
               [](char c) { return c >= '0' && c <= '9'; });
  return digits;
}

void setParameters(host::RenderScene& scene, const std::string& start, bool dropFrame, const std::string& offset,
                   double rate) {
  scene.effectContext.parameter(PARAMETER_TCStart_GUID).setText(start);
  scene.effectContext.parameter(PARAMETER_DropFrame_GUID).setBoolean(dropFrame);
  scene.effectContext.parameter(PARAMETER_TimeOffset_GUID).setText(offset);
  scene.effectContext.setFrameRate(rate);
}

} // namespace skrivotest
