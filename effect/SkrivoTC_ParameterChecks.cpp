/*
 * Decides whether the rate and the typed texts can be counted as timecodes, and words the fault
 * when a text cannot. Each text is filtered by its characters, normalised by KzTimecode, and then
 * checked field by field against the day and the timebase. Only when both texts pass are they
 * turned into frame counts.
 */
#include "effect/SkrivoTC_ParameterChecks.h"

#include "timecode/KzTimecode.h"

#include <cmath>
#include <fmt/format.h>

namespace skrivo {
namespace {

// The fastest rate the timecode reads at, as the reference host does.
constexpr double maxRate = 1000;

// Reads text[at] and text[at + 1] unchecked, so the caller must have checked the length. The -1
// for a non-digit fails the range check below.
int twoDigits(const std::string& text, std::size_t at) {
  const char tens = text[at];
  const char units = text[at + 1];
  const bool digits = tens >= '0' && tens <= '9' && units >= '0' && units <= '9';
  return digits ? (tens - '0') * 10 + (units - '0') : -1;
}

// Typed as into the module's parameters, and read as a timecode of the day
// at the timebase.
bool readsAsTimecode(const std::string& typed, bool dropFrame, Timebase timebase) {
  // Separators alone, such as "::", are turned away: at least one digit is needed.
  if (typed.empty() || typed.find_first_not_of("0123456789:;.,") != std::string::npos ||
      typed.find_first_of("0123456789") == std::string::npos) {
    return false;
  }
  const std::string timecode = KzTimecode::timecodeFromUserString(typed, dropFrame, "00:00:00:00");
  // This shape check makes the fixed positions 0, 3, 6 and 9 below valid to read.
  if (timecode.size() != 11 || timecode[2] != ':' || timecode[5] != ':' || (timecode[8] != ':' && timecode[8] != ';')) {
    return false;
  }
  const int fields[] = {twoDigits(timecode, 0), twoDigits(timecode, 3), twoDigits(timecode, 6), twoDigits(timecode, 9)};
  // At timebase 30, "23:59:59:29" passes, while 30 in the frames field fails.
  const int limits[] = {24, 60, 60, static_cast<int>(timebase.timebase)};
  for (std::size_t i = 0; i < 4; ++i) {
    if (fields[i] < 0 || fields[i] >= limits[i]) {
      return false;
    }
  }
  return true;
}

} // namespace

bool countableRate(double rate, Timebase timebase) {
  // Written as a negated range so that NaN, which fails every comparison, is refused as well.
  if (!(rate > 0 && rate <= maxRate)) {
    return false;
  }
  const double counted = KzTimecode::frameRateFromTimebase(timebase.timebase, timebase.ntsc);
  // The tolerance is relative: at a rate of 30 it is 0.003, so a counted rate of about 29.97,
  // which is 0.03 away, does not match.
  return std::fabs(counted - rate) <= 1e-4 * rate;
}

bool hasDropFrameNumbering(Timebase timebase) {
  return timebase.ntsc && (timebase.timebase == 30 || timebase.timebase == 60);
}

std::string wrongParameter(std::string_view name, std::string_view value, std::string_view takes) {
  return fmt::format("Skrivo Timecode: {} \"{}\" is not {}; no timecode is sent", name, value, takes);
}

std::variant<CheckedTimecodes, TimecodeTextFault> checkTimecodeTexts(const std::string& start, bool dropFrame,
                                                                     const std::string& offset, Timebase timebase,
                                                                     StartAndOffsetFrames& counts) {
  const std::string takesTimecode = fmt::format("a timecode (HH:MM:SS:FF, or shorthand such as 1.2.3.4 or 1...) "
                                                "with hours below 24, minutes and seconds below 60 and frames below {}",
                                                timebase.timebase);
  // The start is checked first, so when both texts are wrong only the start is reported.
  if (!readsAsTimecode(start, dropFrame, timebase)) {
    return TimecodeTextFault{TimecodeText::start, wrongParameter("Timecode Start", start, takesTimecode)};
  }
  // The sign is split off first because readsAsTimecode refuses '-' and '+'; the fault still
  // quotes the offset as typed.
  if (!readsAsTimecode(splitOffsetSign(offset).text, dropFrame, timebase)) {
    return TimecodeTextFault{TimecodeText::offset,
                             wrongParameter("Playback Time Offset", offset, "an optional - or + and then " + takesTimecode)};
  }
  // `counts` is first used here, so a fault leaves it untouched.
  return CheckedTimecodes{FrameNumbering{timebase, dropFrame, counts.startFrame(start, dropFrame, timebase)},
                          counts.offset(offset, dropFrame, timebase)};
}

} // namespace skrivo
