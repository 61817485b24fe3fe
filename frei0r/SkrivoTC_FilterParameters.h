#pragma once

// The frei0r filter's parameters: the effect's three, and the two things a
// frei0r host does not pass, the frame rate and the unit of its time, which
// the filter finds from the host's times unless they are set.

#include "effect/SkrivoTC_FrameTimecodes.h"
#include "effect/SkrivoTC_ParameterChecks.h"
#include "effect/SkrivoTC_TimecodeCounts.h"
#include "frei0r/SkrivoTC_HostRate.h"

#include <array>
#include <cstdint>
#include <optional>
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
    {FilterParameter::rate, "Frame Rate", true,
     "auto (found from the host's times), or frames a second, e.g. 25, 30000/1001 or 29.97"},
    {FilterParameter::timeUnit, "Time Unit", true,
     "The unit of the host's time: auto (found from its times), seconds, or milliseconds (ffmpeg)"},
});

// The parameters as the host set them.
struct FilterValues {
  std::string start{defaultStartText};
  bool dropFrame = false;
  std::string offset{defaultOffsetText};
  std::string rate = "auto";
  std::string timeUnit = "auto";
};

// A parameter that cannot be read, and the line that says what it takes.
struct SettingsFault {
  FilterParameter parameter;
  std::string line;
};

// Frame Rate and Time Unit as set; none where the host's times are to tell.
struct HostTiming {
  std::optional<double> rate;
  std::optional<TimeUnit> unit;
};

std::variant<HostTiming, SettingsFault> readHostTiming(const FilterValues& values);

// What the parameters come to at a rate and unit: how a host time becomes a
// frame and how a frame becomes the two timecodes.
struct FilterSettings {
  double framesPerUnit; // frames in one unit of host time
  FrameNumbering numbering;
  StartAndOffsetFrames::Offset offset;
};

// Pre: `rate` is one readHostTiming takes, or one the host's times were found to fit.
std::variant<FilterSettings, SettingsFault> readFilterSettings(const FilterValues& values, double rate, TimeUnit unit,
                                                               StartAndOffsetFrames& counts);

// A frame rate as typed: whole frames ("25"), a ratio ("30000/1001") or a
// decimal ("29.97"); 0 when the text is none of these.
double rateOfText(std::string_view text);

} // namespace skrivo
