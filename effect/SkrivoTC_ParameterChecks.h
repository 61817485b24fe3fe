#pragma once

// The checks every front end makes of the effect's parameters before anything
// is sent: the rate the numbering counts at, and the start and offset texts.
// A fault comes back as the line the user is shown.

#include "effect/SkrivoTC_FrameTimecodes.h"
#include "effect/SkrivoTC_TimecodeCounts.h"

#include <string>
#include <string_view>
#include <variant>

namespace skrivo {

// The module's defaults.
inline constexpr std::string_view defaultStartText = "00:00:00:00";
inline constexpr std::string_view defaultOffsetText = "-00:00:02:15";

// The timecode counts real time only at whole rates up to 1000 and at the NTSC
// ones just below 24, 30 and 60.
bool countableRate(double rate, Timebase timebase);

// Drop-frame numbering exists only at 29.97 and 59.94.
bool hasDropFrameNumbering(Timebase timebase);

// "Skrivo Timecode: <name> "<value>" is not <takes>; no timecode is sent".
std::string wrongParameter(std::string_view name, std::string_view value, std::string_view takes);

// The start and offset as the numbering at `timebase` reads them.
struct CheckedTimecodes {
  FrameNumbering numbering;
  StartAndOffsetFrames::Offset offset;
};

enum class TimecodeText { start, offset };

// Which text is wrong, and the line that says why.
struct TimecodeTextFault {
  TimecodeText text;
  std::string line;
};

// The start and offset texts checked as timecodes of the day at `timebase`.
std::variant<CheckedTimecodes, TimecodeTextFault> checkTimecodeTexts(const std::string& start, bool dropFrame,
                                                                     const std::string& offset, Timebase timebase,
                                                                     StartAndOffsetFrames& counts);

} // namespace skrivo
