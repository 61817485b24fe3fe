// The options of avxhost play. Every value is checked before the module is
// loaded, so that a wrong one is a usage error rather than a long or endless play.
#include "host/avxhost/PlayOptions.h"

#include "host/avxhost/EffectRate.h"
#include "timecode/KzTimecode.h"

#include <charconv>
#include <cmath>
#include <iostream>
#include <limits>

namespace host::avxhost {
namespace {

constexpr double kMaxRate = 1000;
constexpr uint32_t kMaxPictureSide = 8192;

template <class Number>
bool parseNumber(const std::string& text, Number& value) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  return error == std::errc() && stop == end;
}

bool usageError(const std::string& message) {
  std::cerr << "avxhost play: " << message << " (see avxhost --help)\n";
  return false;
}

bool wrongValue(const std::string& option, const std::string& value, const std::string& takes) {
  return usageError("wrong value \"" + value + "\" for " + option + ": " + takes);
}

bool parseFrames(const std::string& text, PlayOptions& options) {
  const std::size_t colon = text.find(':');
  return colon != std::string::npos && parseNumber(text.substr(0, colon), options.firstFrame) &&
         parseNumber(text.substr(colon + 1), options.lastFrame) && options.firstFrame <= options.lastFrame;
}

bool parsePictureSide(const std::string& text, uint32_t& side) {
  return parseNumber(text, side) && side >= 1 && side <= kMaxPictureSide;
}

// The option's value, the next argument; false with a message when it is wrong.
bool parseValueOption(const std::string& option, const std::string& value, PlayOptions& options) {
  if (option == "--rate") {
    return (parseNumber(value, options.rate) && std::isfinite(options.rate) && options.rate > 0 &&
            options.rate <= kMaxRate) ||
           wrongValue(option, value, "frames per second, more than 0 and at most 1000");
  }
  if (option == "--frames") {
    return parseFrames(value, options) ||
           wrongValue(option, value,
                      "A:B, whole numbers from " + std::to_string(std::numeric_limits<int32_t>::min()) + " to " +
                          std::to_string(std::numeric_limits<int32_t>::max()) + ", A at most B");
  }
  if (option == "--width" || option == "--height") {
    return parsePictureSide(value, option == "--width" ? options.width : options.height) ||
           wrongValue(option, value, "a whole number of pixels from 1 to " + std::to_string(kMaxPictureSide));
  }
  (option == "--start" ? options.start : options.offset) = value;
  return true;
}

bool takesValue(const std::string& option) {
  return option == "--rate" || option == "--start" || option == "--offset" || option == "--frames" ||
         option == "--width" || option == "--height";
}

bool isTimecodeCharacter(char c) { return (c >= '0' && c <= '9') || c == ':' || c == ';' || c == '.' || c == ','; }

int fieldAt(const std::string& timecode, std::size_t position) {
  const char tens = timecode[position];
  const char units = timecode[position + 1];
  return tens >= '0' && tens <= '9' && units >= '0' && units <= '9' ? (tens - '0') * 10 + (units - '0') : -1;
}

// Typed as a user types into the parameter (digits, the separators and the
// shorthand dots), and read as a real timecode at the rate: HH:MM:SS:FF with
// hours below 24, minutes and seconds below 60 and frames below the timebase.
bool isTimecode(const std::string& typed, const PlayOptions& options) {
  if (typed.find_first_of("0123456789") == std::string::npos) {
    return false;
  }
  for (const char c : typed) {
    if (!isTimecodeCharacter(c)) {
      return false;
    }
  }
  const std::string timecode = KzTimecode::timecodeFromUserString(typed, options.dropFrame, "00:00:00:00");
  if (timecode.size() != 11 || timecode[2] != ':' || timecode[5] != ':' || (timecode[8] != ':' && timecode[8] != ';')) {
    return false;
  }
  const int hours = fieldAt(timecode, 0);
  const int minutes = fieldAt(timecode, 3);
  const int seconds = fieldAt(timecode, 6);
  const int frames = fieldAt(timecode, 9);
  return hours >= 0 && hours < 24 && minutes >= 0 && minutes < 60 && seconds >= 0 && seconds < 60 && frames >= 0 &&
         frames < EffectRate(options.rate).timebase;
}

bool checkTimecode(const std::string& option, const std::optional<std::string>& text, bool isSigned,
                   const PlayOptions& options) {
  if (!text) {
    return true;
  }
  const bool hasSign = isSigned && (text->starts_with("-") || text->starts_with("+"));
  return isTimecode(hasSign ? text->substr(1) : *text, options) ||
         wrongValue(option, *text,
                    std::string(isSigned ? "an optional - or + and then a timecode" : "a timecode") +
                        " (HH:MM:SS:FF, or shorthand such as 1.2.3.4 or 1...) with hours below 24, minutes and "
                        "seconds below 60 and frames below " +
                        std::to_string(EffectRate(options.rate).timebase));
}

// What depends on more than one option, once all are read.
bool checkTogether(const PlayOptions& options) {
  if (options.dropFrame && !EffectRate(options.rate).hasDropFrame()) {
    char rate[32];
    std::snprintf(rate, sizeof rate, "%g", options.rate);
    return usageError(std::string("--drop-frame needs a rate with drop-frame numbering (29.97 or 59.94), not ") +
                      rate);
  }
  return checkTimecode("--start", options.start, false, options) &&
         checkTimecode("--offset", options.offset, true, options);
}

} // namespace

std::optional<PlayOptions> parsePlayOptions(const std::vector<std::string>& arguments) {
  PlayOptions options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--drop-frame") {
      options.dropFrame = true;
    } else if (argument == "--realtime") {
      options.realtime = true;
    } else if (argument == "--window") {
      options.window = true;
    } else if (takesValue(argument)) {
      if (i + 1 == arguments.size()) {
        usageError(argument + " needs a value");
        return std::nullopt;
      }
      if (!parseValueOption(argument, arguments[++i], options)) {
        return std::nullopt;
      }
    } else if (argument.starts_with("-") || !options.bundle.empty()) {
      usageError("unexpected argument \"" + argument + "\"");
      return std::nullopt;
    } else {
      options.bundle = argument;
    }
  }
  if (options.bundle.empty()) {
    usageError("which module? (avxhost play BUNDLE)");
    return std::nullopt;
  }
  return checkTogether(options) ? std::optional(options) : std::nullopt;
}

} // namespace host::avxhost
