#include "SceneSupport.h"

#include "plugin/SkrivoTC_Identifiers.h"

#include <algorithm>
#include <filesystem>
#include <iterator>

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

std::size_t threadsOfProcess() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

} // namespace skrivotest
