// The options of ofxhost play. Every value is checked before a plug-in is loaded; what the
// parameters take is the plug-in's to check, as in any host.
#include "host/ofxhost/PlayOptions.h"

#include "host/ofxhost/NumberText.h"

#include <cmath>
#include <iostream>
#include <limits>

namespace host::ofxhost {
namespace {

// All four limits are inclusive. The text of the --rate message in parseValueOption spells out
// 1000 itself, so it has to change along with kMaxRate; the other messages are built from their
// constants.
constexpr double kMaxRate = 1000;
constexpr int kMaxPictureSide = 8192;
constexpr unsigned kMaxThreads = 64;
constexpr unsigned kMaxAhead = 64;

// The result is always false, so a caller can report and fail in one expression: in `parseX(...)
// || wrongValue(...)` the message is printed only when the parse failed, and the whole is then
// false.
bool usageError(const std::string& message) {
  std::cerr << "ofxhost play: " << message << " (see ofxhost --help)\n";
  return false;
}

bool wrongValue(const std::string& option, const std::string& value, const std::string& takes) {
  return usageError("wrong value \"" + value + "\" for " + option + ": " + takes);
}

// "A:B" or "A,B,C,D": whole numbers with a separator between them.
template <class Number, std::size_t count>
bool parseList(const std::string& text, char separator, Number (&values)[count]) {
  // Items are stored as they are read, so after a false return the first ones may already be
  // overwritten; callers read the array only on true.
  std::size_t start = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // The last item takes all the text that is left: of "1:2:3" read as two numbers, the second is
    // "2:3", handed whole to parseNumber. An earlier item with no separator after it gives npos
    // and fails.
    const std::size_t end = i + 1 == count ? text.size() : text.find(separator, start);
    if (end == std::string::npos || !parseNumber(text.substr(start, end - start), values[i])) {
      return false;
    }
    // A separator that was found lies before the end of the text, so start is at most text.size()
    // when the next substr uses it.
    start = end + 1;
  }
  return true;
}

// Equal ends are accepted, so "5:5" plays one frame, and negative frames are too. The setup is
// written only after both numbers and their order have passed.
bool parseFrames(const std::string& text, InstanceSetup& setup) {
  int32_t frames[2];
  if (!parseList(text, ':', frames) || frames[0] > frames[1]) {
    return false;
  }
  setup.firstFrame = frames[0];
  setup.lastFrame = frames[1];
  return true;
}

// Only what the value says by itself is tested here: corners from 0 and a window that isn't empty,
// so "0,0,10,0" fails. Whether it fits the picture has to wait for checkTogether, as --width and
// --height may come later on the command line.
bool parseWindow(const std::string& text, PlaySettings& play) {
  int sides[4];
  if (!parseList(text, ',', sides) || sides[0] < 0 || sides[1] < 0 || sides[0] >= sides[2] || sides[1] >= sides[3]) {
    return false;
  }
  play.renderWindow = OfxRectI{sides[0], sides[1], sides[2], sides[3]};
  return true;
}

// The OpenFX name of what the command line calls `text`, from a table of both.
template <std::size_t count>
bool parseName(const std::string& text, const std::pair<const char*, const char*> (&names)[count], std::string& into) {
  // The comparison is exact, case included: "rgba" doesn't match "RGBA". Without a match `into`
  // keeps its value.
  for (const auto& [name, ofxName] : names) {
    if (text == name) {
      into = ofxName;
      return true;
    }
  }
  return false;
}

// In this table and the two below, the left is the word typed and the right the OpenFX constant
// stored for it. The words are repeated in the messages of parseValueOption, so a new row needs
// its word there as well.
constexpr std::pair<const char*, const char*> depths[] = {
    {"8", kOfxBitDepthByte}, {"16", kOfxBitDepthShort}, {"float", kOfxBitDepthFloat}};
constexpr std::pair<const char*, const char*> layouts[] = {
    {"RGBA", kOfxImageComponentRGBA}, {"RGB", kOfxImageComponentRGB}, {"Alpha", kOfxImageComponentAlpha}};
constexpr std::pair<const char*, const char*> contexts[] = {
    {"filter", kOfxImageEffectContextFilter}, {"general", kOfxImageEffectContextGeneral}};

// The range is tested on the number already stored, so an out-of-range side stays in `side`. That
// is harmless because parsePlayOptions then returns no options at all.
bool parseSide(const std::string& text, int& side) {
  return parseNumber(text, side) && side >= 1 && side <= kMaxPictureSide;
}

bool parseCount(const std::string& text, unsigned& count, unsigned least, unsigned most) {
  return parseNumber(text, count) && count >= least && count <= most;
}

bool parseEdit(const std::string& text, PlayOptions& options) {
  // The split is at the first equals sign: "Title=a=b" sets Title to "a=b", and "Title=" sets it
  // to empty text. "=x" has no name and is refused.
  const std::size_t equals = text.find('=');
  if (equals == std::string::npos || equals == 0) {
    return false;
  }
  options.edits.emplace_back(text.substr(0, equals), text.substr(equals + 1));
  return true;
}

// The option's value, the next argument; false with a message when it is wrong.
bool parseValueOption(const std::string& option, const std::string& value, PlayOptions& options) {
  InstanceSetup& setup = options.setup;
  if (option == "--rate") {
    const std::optional<double> rate = parseRate(value);
    // The rate is kept as typed beside the number, which alone couldn't tell "29.97" from
    // "30000/1001".
    options.rateText = value;
    // The comma expression stores the rate and yields true, so wrongValue is reached only when
    // parseRate returned nothing.
    return (rate && (setup.rate = *rate, true)) ||
           wrongValue(option, value, "frames per second (23.976, 29.97, 59.94 or any above 0 and at most 1000), or N/D");
  }
  if (option == "--frames") {
    return parseFrames(value, setup) ||
           wrongValue(option, value,
                      "A:B, whole numbers from " + std::to_string(std::numeric_limits<int32_t>::min()) + " to " +
                          std::to_string(std::numeric_limits<int32_t>::max()) + ", A at most B");
  }
  if (option == "--width" || option == "--height") {
    return parseSide(value, option == "--width" ? setup.width : setup.height) ||
           wrongValue(option, value, "a whole number of pixels from 1 to " + std::to_string(kMaxPictureSide));
  }
  if (option == "--threads") {
    return parseCount(value, options.play.threads, 1, kMaxThreads) ||
           wrongValue(option, value, "a number of render threads from 1 to " + std::to_string(kMaxThreads));
  }
  if (option == "--ahead") {
    return parseCount(value, options.play.ahead, 0, kMaxAhead) ||
           wrongValue(option, value, "a number of frames from 0 to " + std::to_string(kMaxAhead));
  }
  if (option == "--depth") {
    return parseName(value, depths, setup.format.depth) || wrongValue(option, value, "8, 16 or float");
  }
  if (option == "--components") {
    return parseName(value, layouts, setup.format.components) || wrongValue(option, value, "RGBA, RGB or Alpha");
  }
  if (option == "--context") {
    return parseName(value, contexts, setup.context) || wrongValue(option, value, "filter or general");
  }
  if (option == "--render-window") {
    return parseWindow(value, options.play) ||
           wrongValue(option, value, "X1,Y1,X2,Y2, whole pixels from 0, X1 below X2 and Y1 below Y2");
  }
  if (option == "--param") {
    return parseEdit(value, options) || wrongValue(option, value, "NAME=VALUE");
  }
  // From here down the value is taken as it is, with no check. A second --plugin replaces the
  // first, while the --without options add up.
  if (option == "--plugin") {
    options.plugin = value;
  } else if (option == "--without-suite") {
    options.host.withoutSuites.insert(value);
  } else if (option == "--without-property") {
    options.host.withoutProperties.insert(value);
  } else {
    // Only --start and --offset are left for this branch. An option added to takesValue without a
    // branch of its own above would end up here as an edit of kOffsetParam.
    options.edits.emplace_back(option == "--start" ? kStartParam : kOffsetParam, value);
  }
  return true;
}

bool takesValue(const std::string& option) {
  // Being listed here is what makes parsePlayOptions consume the following argument, so this list
  // and the branches of parseValueOption must be kept in step.
  static const char* const options[] = {"--rate",    "--frames",     "--width",         "--height",
                                        "--threads", "--ahead",      "--depth",         "--components",
                                        "--context", "--render-window", "--param",      "--plugin",
                                        "--without-suite", "--without-property", "--start", "--offset"};
  return std::find(std::begin(options), std::end(options), option) != std::end(options);
}

bool checkTogether(const PlayOptions& options) {
  const std::optional<OfxRectI>& window = options.play.renderWindow;
  // The far corner may equal the picture's size, as x2 and y2 are exclusive: a width of 1920
  // accepts an x2 of 1920 and refuses 1921.
  if (window && (window->x2 > options.setup.width || window->y2 > options.setup.height)) {
    return usageError("--render-window must lie within the picture (" + std::to_string(options.setup.width) + " by " +
                      std::to_string(options.setup.height) + ")");
  }
  // Either one is enough, and both may be given.
  if (!options.bundle && !options.plugin) {
    return usageError("which plug-in? (ofxhost play BUNDLE, or --plugin ID to find it on OFX_PLUGIN_PATH)");
  }
  return true;
}

} // namespace

std::optional<double> parseRate(const std::string& text) {
  // Hosts show these NTSC rates rounded; the clip's rate is the exact fraction.
  const std::pair<const char*, double> ntsc[] = {
      {"23.976", 24000.0 / 1001}, {"29.97", 30000.0 / 1001}, {"47.952", 48000.0 / 1001}, {"59.94", 60000.0 / 1001}};
  // The text is compared, not the number: "29.97" gives 30000/1001, about 29.97003, whereas
  // "29.970" misses the table and is read below as plain 29.97.
  for (const auto& [name, rate] : ntsc) {
    if (text == name) {
      return rate;
    }
  }
  double rate = 0;
  // Only the denominator's sign is tested here, which also keeps out a division by zero. A zero or
  // negative numerator makes a rate that the last line refuses.
  if (const std::size_t slash = text.find('/'); slash != std::string::npos) {
    double numerator = 0;
    double denominator = 0;
    if (!parseNumber(text.substr(0, slash), numerator) || !parseNumber(text.substr(slash + 1), denominator) ||
        denominator <= 0) {
      return std::nullopt;
    }
    rate = numerator / denominator;
  } else if (!parseNumber(text, rate)) {
    return std::nullopt;
  }
  // The limit applies to the quotient: "2000/2" is 1000 and passes, "2000/1" doesn't. isfinite
  // turns away an infinite or NaN result.
  return std::isfinite(rate) && rate > 0 && rate <= kMaxRate ? std::optional(rate) : std::nullopt;
}

std::optional<PlayOptions> parsePlayOptions(const std::vector<std::string>& arguments) {
  PlayOptions options;
  // The dereference relies on the default rateText in PlayOptions being a rate parseRate accepts;
  // change that default only to another such text.
  options.setup.rate = *parseRate(options.rateText);
  options.setup.lastFrame = 300;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--drop-frame") {
      options.edits.emplace_back(kDropFrameParam, "on");
    } else if (argument == "--realtime") {
      options.play.realtime = true;
    } else if (argument == "--window") {
      options.window = true;
    } else if (argument == "--park") {
      options.play.park = true;
    } else if (argument == "--export") {
      options.setup.interactive = false;
    } else if (argument == "--top-down") {
      options.play.topDown = true;
    } else if (takesValue(argument)) {
      // An option that needs a value can't be the last argument; this test also keeps the
      // arguments[++i] below within the vector.
      if (i + 1 == arguments.size()) {
        usageError(argument + " needs a value");
        return std::nullopt;
      }
      // The increment consumes the value, so the loop never looks at it as an option. That is how
      // "--offset -5" works although "-5" starts with a dash.
      if (!parseValueOption(argument, arguments[++i], options)) {
        return std::nullopt;
      }
    } else if (argument.starts_with("-") || options.bundle) {
      // Reached by an unknown option and by a second bundle, since only one is taken.
      usageError("unexpected argument \"" + argument + "\"");
      return std::nullopt;
    } else {
      options.bundle = argument;
    }
  }
  // This runs after the loop because the options may come in any order, and the window can be
  // compared only with the final picture size.
  return checkTogether(options) ? std::optional(options) : std::nullopt;
}

} // namespace host::ofxhost
