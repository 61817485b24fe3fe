#pragma once

// The frei0r filter's parameters: the effect's three, and the two things a
// frei0r host does not pass, the frame rate and the unit of its time.

#include "effect/SkrivoTC_ParameterChecks.h"
#include "effect/SkrivoTC_TimecodeCounts.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace skrivo {

enum class FilterParameter { start, dropFrame, offset, rate, timeUnit };

struct FilterParameterInfo {
  FilterParameter id;
  const char* name;
  bool isText; // a text (F0R_PARAM_STRING), else a switch (F0R_PARAM_BOOL)
  const char* explanation;
};

constexpr auto filterParameters = std::to_array<FilterParameterInfo>({
    {FilterParameter::start, "Timecode Start", true, "The timecode of the first frame, e.g. 01:00:00:00 or 1..."},
    {FilterParameter::dropFrame, "Drop-Frame", false, "Drop-frame numbering (29.97 and 59.94 only)"},
    {FilterParameter::offset, "Playback Time Offset", true,
     "Added to each frame's timecode while playing; a leading - goes back"},
    {FilterParameter::rate, "Frame Rate", true, "Frames a second, e.g. 30000/1001, 25 or 59.94"},
    {FilterParameter::timeUnit, "Time Unit", true, "The unit of the host's time: seconds, or milliseconds for ffmpeg"},
});

// The parameters as the host set them.
struct FilterTexts {
  std::string start{defaultStartText};
  bool dropFrame = false;
  std::string offset{defaultOffsetText};
  std::string rate = "30000/1001";
  std::string timeUnit = "seconds";
};

// What the parameters come to: how a host time becomes a frame and how a
// frame becomes the two timecodes.
struct FilterSettings {
  double framesPerUnit; // frames in one unit of host time
  Timebase timebase;
  bool dropFrame;
  int64_t startFrame;
  ParameterCounts::Offset offset;
};

// The settings, or the line that says which parameter is wrong and why.
std::variant<FilterSettings, std::string> readFilterSettings(const FilterTexts& texts, ParameterCounts& counts);

// A frame rate as typed: whole frames ("25"), a ratio ("30000/1001") or a
// decimal ("29.97"); 0 when the text is none of these.
double rateOfText(std::string_view text);

} // namespace skrivo
