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

std::variant<FilterSettings, std::string> readFilterSettings(const FilterTexts& texts, ParameterCounts& counts) {
  const double rate = rateOfText(texts.rate);
  const Timebase timebase = timebaseOfRate(rate);
  if (!countableRate(rate, timebase)) {
    return wrongParameter("Frame Rate", texts.rate,
                          "a rate a timecode counts (a whole number of frames a second up to 1000, or 24000/1001, "
                          "30000/1001, 60000/1001)");
  }
  if (texts.dropFrame && !hasDropFrameNumbering(timebase)) {
    return wrongParameter("Frame Rate", texts.rate, "a rate with drop-frame numbering (30000/1001 or 60000/1001)");
  }
  double perUnit = rate;
  if (texts.timeUnit == "milliseconds" || texts.timeUnit == "ms") {
    perUnit = rate / 1000;
  } else if (texts.timeUnit != "seconds" && texts.timeUnit != "s") {
    return wrongParameter("Time Unit", texts.timeUnit, "seconds or milliseconds");
  }
  const auto checked = checkTimecodeTexts(texts.start, texts.dropFrame, texts.offset, timebase, counts);
  if (const auto* fault = std::get_if<std::string>(&checked)) {
    return *fault;
  }
  const auto& timecodes = std::get<CheckedTimecodes>(checked);
  return FilterSettings{perUnit, timebase, texts.dropFrame, timecodes.numbering.startFrame, timecodes.offset};
}

} // namespace skrivo
