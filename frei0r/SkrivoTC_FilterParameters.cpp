#include "frei0r/SkrivoTC_FilterParameters.h"

#include "effect/SkrivoTC_ParameterChecks.h"

#include <charconv>
#include <cmath>
#include <optional>

namespace skrivo {
namespace {

std::optional<double> numberOfText(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() ? std::optional(value) : std::nullopt;
}

SettingsFault wrongParameter(FilterParameter parameter, std::string_view value, std::string_view takes) {
  const char* name = filterParameters[static_cast<std::size_t>(parameter)].name;
  return {parameter, skrivo::wrongParameter(name, value, takes)};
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

std::variant<HostTiming, SettingsFault> readHostTiming(const FilterValues& values) {
  HostTiming timing;
  if (!isAuto(values.rate)) {
    const double rate = rateOfText(values.rate);
    if (!countableRate(rate, timebaseOfRate(rate))) {
      return wrongParameter(FilterParameter::rate, values.rate,
                            "a rate a timecode counts (auto, a whole number of frames a second up to 1000, or "
                            "24000/1001, 30000/1001, 60000/1001)");
    }
    timing.rate = rate;
  }
  if (values.timeUnit == "milliseconds" || values.timeUnit == "ms") {
    timing.unit = TimeUnit::milliseconds;
  } else if (values.timeUnit == "seconds" || values.timeUnit == "s") {
    timing.unit = TimeUnit::seconds;
  } else if (!isAutoUnit(values.timeUnit)) {
    return wrongParameter(FilterParameter::timeUnit, values.timeUnit, "seconds or milliseconds, or auto");
  }
  return timing;
}

std::variant<FilterSettings, SettingsFault> readFilterSettings(const FilterValues& values, double rate, TimeUnit unit,
                                                               StartAndOffsetFrames& counts) {
  const Timebase timebase = timebaseOfRate(rate);
  if (values.dropFrame && !hasDropFrameNumbering(timebase)) {
    return wrongParameter(FilterParameter::rate, values.rate,
                          "a rate with drop-frame numbering (30000/1001 or 60000/1001)");
  }
  auto checked = checkTimecodeTexts(values.start, values.dropFrame, values.offset, timebase, counts);
  if (auto* fault = std::get_if<TimecodeTextFault>(&checked)) {
    return SettingsFault{fault->text == TimecodeText::start ? FilterParameter::start : FilterParameter::offset,
                         std::move(fault->line)};
  }
  const auto& timecodes = std::get<CheckedTimecodes>(checked);
  return FilterSettings{framesPerUnit(rate, unit), timecodes.numbering, timecodes.offset};
}

} // namespace skrivo
