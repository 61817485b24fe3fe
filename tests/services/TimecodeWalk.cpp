#include "TimecodeWalk.h"

#include "timecode/KzTimecode.h"

#include <algorithm>

namespace testservices {
namespace {

// The effect's default offset: 2 s 15 frames back.
constexpr const char* defaultOffset = "-00:00:02:15";

} // namespace

std::vector<std::string> expectedTimecodes(int64_t timebase, bool ntsc, bool dropFrame, const std::string& start,
                                           int count, int first) {
  const int64_t startFrame = KzTimecode::frameCountFromTimecode(start, timebase, ntsc, dropFrame, 0);
  const int64_t offset =
      KzTimecode::frameCountFromTimecode(std::string(defaultOffset).substr(1), timebase, ntsc, dropFrame, 0);
  std::vector<std::string> timecodes;
  for (int frame = first; frame < first + count; ++frame) {
    timecodes.push_back(KzTimecode::timecodeFromFrameCount(frame - offset, timebase, ntsc, dropFrame, startFrame));
    timecodes.push_back(KzTimecode::timecodeFromFrameCount(frame, timebase, ntsc, dropFrame, startFrame));
  }
  return timecodes;
}

Walk walk(const std::vector<std::string>& decoded, const std::vector<std::string>& expected) {
  Walk result;
  std::size_t next = 0;
  for (const std::string& timecode : decoded) {
    const auto found = std::find(expected.begin() + static_cast<std::ptrdiff_t>(next), expected.end(), timecode);
    if (found == expected.end()) {
      result.outOfOrder = "decoded " + timecode + " out of order or never sent, after " + std::to_string(next) +
                          " of " + std::to_string(expected.size()) + " expected";
      return result;
    }
    const auto at = static_cast<std::size_t>(found - expected.begin());
    if (at > next && result.firstMissing.empty()) {
      result.firstMissing = expected[next];
    }
    result.missing += at - next;
    // Skipping to a frame's own timecode, or away from one, cuts that frame's pair.
    result.cutPairs += (next % 2 == 1 && at != next ? 1 : 0) + (at > next && at % 2 == 1 ? 1 : 0);
    next = at + 1;
  }
  if (next < expected.size() && result.firstMissing.empty()) {
    result.firstMissing = expected[next];
  }
  result.missing += expected.size() - next;
  result.endsOnTheLastFrame = next == expected.size();
  return result;
}

std::string differenceFrom(const std::vector<std::string>& decoded, const std::vector<std::string>& expected,
                           std::size_t xruns) {
  const Walk walked = walk(decoded, expected);
  if (!walked.outOfOrder.empty()) {
    return walked.outOfOrder;
  }
  if (walked.missing > 2 * xruns) {
    return std::to_string(walked.missing) + " of " + std::to_string(expected.size()) +
           " expected timecodes missing (the first " + walked.firstMissing + "), " + std::to_string(xruns) +
           " JACK xruns";
  }
  return "";
}

std::string exportDifference(const std::vector<std::string>& decoded, const std::vector<std::string>& expected,
                             std::size_t xruns) {
  const Walk walked = walk(decoded, expected);
  if (!walked.outOfOrder.empty()) {
    return walked.outOfOrder;
  }
  if (walked.cutPairs + (walked.endsOnTheLastFrame ? 0 : 1) > xruns) {
    return std::to_string(walked.cutPairs) + " frames with half their timecodes, " +
           (walked.endsOnTheLastFrame ? "ending on the last frame, " : "not ending on the last frame, ") +
           std::to_string(xruns) + " JACK xruns";
  }
  return "";
}

} // namespace testservices
