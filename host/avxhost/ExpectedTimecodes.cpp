#include "host/avxhost/ExpectedTimecodes.h"

#include "timecode/KzTimecode.h"

namespace host::avxhost {

ExpectedTimecodes::ExpectedTimecodes(double rate, const std::string& start, bool dropFrame, const std::string& offset)
    : rate_(rate), dropFrame_(dropFrame) {
  startFrame_ = countOf(start);
  const bool backwards = offset.starts_with("-");
  const bool signedText = backwards || offset.starts_with("+");
  const int64_t frames = countOf(signedText ? offset.substr(1) : offset);
  offsetFrames_ = backwards ? -frames : frames;
}

int64_t ExpectedTimecodes::countOf(const std::string& text) const {
  const std::string typed = text.empty() ? "00:00:00:00" : text;
  return KzTimecode::frameCountFromTimecode(KzTimecode::timecodeFromUserString(typed, dropFrame_, "00:00:00:00"),
                                            rate_.timebase, rate_.ntsc, dropFrame_, 0);
}

std::string ExpectedTimecodes::at(int64_t count) const {
  return KzTimecode::timecodeFromFrameCount(count, rate_.timebase, rate_.ntsc, dropFrame_, startFrame_);
}

} // namespace host::avxhost
