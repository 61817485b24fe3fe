#pragma once

#include "host/avxhost/EffectRate.h"

#include <cstdint>
#include <string>

namespace host::avxhost {

// What the effect should send for each frame, counted here with the same
// timecode arithmetic: the frame's own timecode and the one shifted by the offset.
class ExpectedTimecodes {
public:
  ExpectedTimecodes(double rate, const std::string& start, bool dropFrame, const std::string& offset);

  std::string frame(int32_t number) const { return at(number); }
  std::string offset(int32_t number) const { return at(number + offsetFrames_); }

private:
  int64_t countOf(const std::string& text) const;
  std::string at(int64_t count) const;

  EffectRate rate_;
  bool dropFrame_;
  int64_t startFrame_ = 0;
  int64_t offsetFrames_ = 0;
};

} // namespace host::avxhost
