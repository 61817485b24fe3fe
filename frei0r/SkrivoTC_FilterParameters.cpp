#include "frei0r/SkrivoTC_FilterParameters.h"

#include "timecode/KzTimecode.h"

#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <optional>

namespace skrivo {
namespace {

// The timecode counts real time only at whole rates and at the NTSC ones just
// below 24, 30 and 60; the fastest it reads at, as the reference host does.
constexpr double maxRate = 1000;

bool countableRate(double rate, Timebase timebase) {
  if (!(rate > 0 && rate <= maxRate)) {
    return false;
  }
  const double counted = KzTimecode::frameRateFromTimebase(timebase.timebase, timebase.ntsc);
  return std::fabs(counted - rate) <= 1e-4 * rate;
}

bool hasDropFrameNumbering(Timebase timebase) {
  return timebase.ntsc && (timebase.timebase == 30 || timebase.timebase == 60);
}

std::optional<double> numberOfText(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() ? std::optional(value) : std::nullopt;
}

int twoDigits(const std::string& text, std::size_t at) {
  const char tens = text[at];
  const char units = text[at + 1];
  const bool digits = tens >= '0' && tens <= '9' && units >= '0' && units <= '9';
  return digits ? (tens - '0') * 10 + (units - '0') : -1;
}

// Typed as into the module's parameters, and read as a timecode of the day
// at the timebase.
bool readsAsTimecode(const std::string& typed, bool dropFrame, Timebase timebase) {
  if (typed.empty() || typed.find_first_not_of("0123456789:;.,") != std::string::npos ||
      typed.find_first_of("0123456789") == std::string::npos) {
    return false;
  }
  const std::string timecode = KzTimecode::timecodeFromUserString(typed, dropFrame, "00:00:00:00");
  if (timecode.size() != 11 || timecode[2] != ':' || timecode[5] != ':' || (timecode[8] != ':' && timecode[8] != ';')) {
    return false;
  }
  const int fields[] = {twoDigits(timecode, 0), twoDigits(timecode, 3), twoDigits(timecode, 6), twoDigits(timecode, 9)};
  const int limits[] = {24, 60, 60, static_cast<int>(timebase.timebase)};
  for (std::size_t i = 0; i < 4; ++i) {
    if (fields[i] < 0 || fields[i] >= limits[i]) {
      return false;
    }
  }
  return true;
}

SettingsFault wrongParameter(FilterParameter parameter, std::string_view value, std::string_view takes) {
  const char* name = filterParameters[static_cast<std::size_t>(parameter)].name;
  return {parameter, fmt::format("Skrivo Timecode: {} \"{}\" is not {}; no timecode is sent", name, value, takes)};
}

// The default of Frame Rate and Time Unit; an empty text, as a host that never
// set it passes, is the same.
bool isAuto(std::string_view text) { return text.empty() || text == "auto"; }

// Kdenlive wrote Time Unit as the number 0 from an earlier effect description;
// the projects it saved then play with the unit found.
bool isAutoUnit(std::string_view text) { return isAuto(text) || text == "0"; }

} // namespace

double rateOfText(std::string_view text) {
  const std::size_t slash = text.find('/');
  const std::optional<double> numerator = numberOfText(text.substr(0, slash));
  const std::optional<double> denominator =
      slash == std::string_view::npos ? std::optional(1.0) : numberOfText(text.substr(slash + 1));
  if (!numerator || !denominator || !(*denominator > 0) || !std::isfinite(*numerator / *denominator)) {
    return 0;
  }
  return *numerator / *denominator;
}

std::variant<HostTiming, SettingsFault> readHostTiming(const FilterTexts& texts) {
  HostTiming timing;
  if (!isAuto(texts.rate)) {
    const double rate = rateOfText(texts.rate);
    if (!countableRate(rate, timebaseOfRate(rate))) {
      return wrongParameter(FilterParameter::rate, texts.rate,
                            "a rate a timecode counts (auto, a whole number of frames a second up to 1000, or "
                            "24000/1001, 30000/1001, 60000/1001)");
    }
    timing.rate = rate;
  }
  if (texts.timeUnit == "milliseconds" || texts.timeUnit == "ms") {
    timing.unit = TimeUnit::milliseconds;
  } else if (texts.timeUnit == "seconds" || texts.timeUnit == "s") {
    timing.unit = TimeUnit::seconds;
  } else if (!isAutoUnit(texts.timeUnit)) {
    return wrongParameter(FilterParameter::timeUnit, texts.timeUnit, "seconds or milliseconds, or auto");
  }
  return timing;
}

std::variant<FilterSettings, SettingsFault> readFilterSettings(const FilterTexts& texts, double rate, TimeUnit unit,
                                                               ParameterCounts& counts) {
  const Timebase timebase = timebaseOfRate(rate);
  if (texts.dropFrame && !hasDropFrameNumbering(timebase)) {
    return wrongParameter(FilterParameter::rate, texts.rate,
                          "a rate with drop-frame numbering (30000/1001 or 60000/1001)");
  }
  const std::string takesTimecode = fmt::format("a timecode (HH:MM:SS:FF, or shorthand such as 1.2.3.4 or 1...) "
                                                "with hours below 24, minutes and seconds below 60 and frames below {}",
                                                timebase.timebase);
  if (!readsAsTimecode(texts.start, texts.dropFrame, timebase)) {
    return wrongParameter(FilterParameter::start, texts.start, takesTimecode);
  }
  if (!readsAsTimecode(splitOffsetSign(texts.offset).text, texts.dropFrame, timebase)) {
    return wrongParameter(FilterParameter::offset, texts.offset, "an optional - or + and then " + takesTimecode);
  }
  const FrameNumbering numbering{timebase, texts.dropFrame, counts.startFrame(texts.start, texts.dropFrame, timebase)};
  return FilterSettings{framesPerUnit(rate, unit), numbering, counts.offset(texts.offset, texts.dropFrame, timebase)};
}

} // namespace skrivo
