#include "timecode/KzTimecode.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <ctime>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// The usual timebase of video made for NTSC countries, taken when none is given.
constexpr int64_t defaultTimebase = 30;
// 01:00:00;00 at 29.97 drop-frame: 108000 labels less 2 x 54 skipped in the
// hour's minutes not divisible by ten. Programmes start at hour 1 by custom,
// so that pre-roll and bars stay clear of midnight.
constexpr int64_t defaultStartFrame = 107892;
constexpr int64_t secondsPerMinute = 60;
constexpr int64_t secondsPerHour = 3600;
// Hours wrap at 24, like a clock.
constexpr int64_t secondsPerDay = 86400;
// 29.97 frames a second fall 1.8 frames a minute behind 30 labels a second.
// Drop-frame numbering catches up by skipping rate x 0.066666 labels (2 at
// 29.97, 4 at 59.94) at the start of each minute except every tenth. The
// six-digit decimal stands where one fifteenth would; at the NTSC rates both
// round to the same 2 and 4.
constexpr double droppedFractionOfRate = 0.066666;
constexpr int64_t minutesPerBlock = 10;
// Drop-frame numbering repeats every ten minutes; a day is 144 such blocks.
constexpr int64_t blocksPerDay = secondsPerDay / secondsPerMinute / minutesPerBlock;
// A day of drop-frame labels holds this many real frames: 144 blocks of
// 17982 frames at 29.97 and of 35964 at 59.94.
constexpr int64_t dropFrameDay30 = 2589408;
constexpr int64_t dropFrameDay60 = 5178816;
// A timecode string in its usual form, HH:MM:SS:FF.
constexpr std::size_t fullLength = 11;
// Typed timecode keeps at most HHMMSSFF.
constexpr std::size_t typedDigitsKept = 8;

// NTSC video runs at timebase x 1000 / 1001.
constexpr double ntscRate(int64_t timebase) {
  return static_cast<double>(timebase * 1000) / 1001;
}

constexpr int64_t effectiveTimebase(int64_t timebase) {
  return timebase > 0 ? timebase : defaultTimebase;
}

constexpr int64_t effectiveStart(int64_t startFrame) {
  return startFrame < 0 ? defaultStartFrame : startFrame;
}

// x rounded to the nearest integer, halves away from zero; values beyond the
// 64-bit range saturate and NaN gives 0.
constexpr int64_t nearest(double x) {
  constexpr double limit = 9.2e18;
  if (!(x > -limit && x < limit)) {
    return x > 0 ? std::numeric_limits<int64_t>::max() : x < 0 ? std::numeric_limits<int64_t>::min() : 0;
  }
  int64_t whole = static_cast<int64_t>(x);
  const double fraction = x - static_cast<double>(whole);
  if (fraction >= 0.5) {
    ++whole;
  } else if (fraction <= -0.5) {
    --whole;
  }
  return whole;
}

struct Division {
  int64_t quotient;
  int64_t remainder;
};

// Division rounding toward minus infinity, remainder in [0, divisor); divisor > 0.
constexpr Division floorDivide(int64_t dividend, int64_t divisor) {
  Division result{dividend / divisor, dividend % divisor};
  if (result.remainder < 0) {
    --result.quotient;
    result.remainder += divisor;
  }
  return result;
}

// (a + b) mod day in [0, day) without overflow; counts already within the day
// skip the divisions.
constexpr int64_t wrappedSum(int64_t a, int64_t b, int64_t day) {
  const int64_t first = a >= 0 && a < day ? a : floorDivide(a, day).remainder;
  const int64_t second = b >= 0 && b < day ? b : floorDivide(b, day).remainder;
  return first >= day - second ? first - (day - second) : first + second;
}

// How drop-frame numbering runs at a rate.
struct DropPattern {
  uint64_t dropped;    // labels skipped at the start of a minute
  uint64_t block;      // real frames in ten minutes
  uint64_t minute;     // labels in a minute
};

// Below half a frame a second nothing can drop; past this a ten-minute block
// no longer fits 64 bits. Outside that range counts pass unchanged.
constexpr double lowestDropRate = 0.5;
constexpr double highestDropRate = 1e16;

constexpr std::optional<DropPattern> dropPattern(double fps) {
  if (!(fps >= lowestDropRate && fps <= highestDropRate)) {
    return std::nullopt;
  }
  return DropPattern{static_cast<uint64_t>(nearest(fps * droppedFractionOfRate)),
                     static_cast<uint64_t>(nearest(fps * secondsPerMinute * minutesPerBlock)),
                     static_cast<uint64_t>(secondsPerMinute * nearest(fps))};
}

// Real frames as drop-frame labels. Unsigned arithmetic wraps, as it may.
constexpr uint64_t addDropped(uint64_t count, const DropPattern& pattern) {
  const uint64_t blocks = count / pattern.block;
  const uint64_t intoBlock = count % pattern.block;
  uint64_t labels = count + (minutesPerBlock - 1) * pattern.dropped * blocks;
  if (intoBlock > pattern.dropped) {
    labels += pattern.dropped * ((intoBlock - pattern.dropped) / (pattern.minute - pattern.dropped));
  }
  return labels;
}

// Drop-frame labels as real frames: every minute so far skipped its labels,
// except each tenth.
constexpr uint64_t subtractDropped(uint64_t labels, const DropPattern& pattern) {
  const uint64_t minutes = labels / pattern.minute;
  return labels - pattern.dropped * (minutes - minutes / minutesPerBlock);
}

// Counts are numbered at the NTSC rate and read back at the whole timebase.
constexpr DropPattern countPattern30 = *dropPattern(ntscRate(30));
constexpr DropPattern countPattern60 = *dropPattern(ntscRate(60));
constexpr DropPattern labelPattern30 = *dropPattern(30.0);
constexpr DropPattern labelPattern60 = *dropPattern(60.0);
static_assert(countPattern30.block * blocksPerDay == dropFrameDay30);
static_assert(countPattern60.block * blocksPerDay == dropFrameDay60);
static_assert(addDropped(dropFrameDay30, countPattern30) == 30 * secondsPerDay);
static_assert(addDropped(dropFrameDay60, countPattern60) == 60 * secondsPerDay);

// A frame of the day: the second since midnight and the frame within it.
struct Clock {
  int64_t second;
  int64_t frame;
};

// The frame a + b at a timebase without drop-frame, wrapped into the day
// without forming a + b (which may not fit 64 bits).
Clock clockOfSum(int64_t a, int64_t b, int64_t timebase) {
  const Division first = floorDivide(a, timebase);
  const Division second = floorDivide(b, timebase);
  const int64_t room = timebase - second.remainder;
  const bool carry = first.remainder >= room;
  const int64_t frame = carry ? first.remainder - room : first.remainder + second.remainder;
  const int64_t seconds = floorDivide(first.quotient, secondsPerDay).remainder +
                          floorDivide(second.quotient, secondsPerDay).remainder + (carry ? 1 : 0);
  return {seconds % secondsPerDay, frame};
}

// The frame a + b in drop-frame numbering, wrapped into the day of real frames.
template <int64_t timebase>
Clock dropFrameClockOfSum(int64_t a, int64_t b) {
  constexpr DropPattern pattern = timebase == 30 ? countPattern30 : countPattern60;
  constexpr int64_t day = timebase == 30 ? dropFrameDay30 : dropFrameDay60;
  const int64_t frames = wrappedSum(a, b, day);
  const auto labels = static_cast<int64_t>(addDropped(static_cast<uint64_t>(frames), pattern));
  return {labels / timebase, labels % timebase};
}

constexpr auto twoDigitTable = [] {
  std::array<char, 200> table{};
  for (std::size_t i = 0; i < 100; ++i) {
    table[2 * i] = static_cast<char>('0' + i / 10);
    table[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return table;
}();

void writeTwoDigits(char* out, uint32_t value) {
  out[0] = twoDigitTable[2 * value];
  out[1] = twoDigitTable[2 * value + 1];
}

// HH:MM:SS:FF; frames of three digits or more are written in full. The
// digits go straight into the string: copying them from a buffer of single
// bytes would stall on the wide reload.
[[gnu::hot]] std::string formatClock(Clock clock, bool dropFrame) {
  // Unsigned 32-bit fields divide faster, and a second of the day fits.
  const auto second = static_cast<uint32_t>(clock.second);
  std::string text(fullLength, ':');
  writeTwoDigits(&text[0], second / secondsPerHour);
  writeTwoDigits(&text[3], second / secondsPerMinute % secondsPerMinute);
  writeTwoDigits(&text[6], second % secondsPerMinute);
  if (dropFrame) {
    text[8] = ';';
  }
  if (clock.frame < 100) {
    writeTwoDigits(&text[9], static_cast<uint32_t>(clock.frame));
    return text;
  }
  char frames[std::numeric_limits<int64_t>::digits10 + 1];
  text.resize(9);
  text.append(frames, std::to_chars(std::begin(frames), std::end(frames), clock.frame).ptr);
  return text;
}

// The timecode of frame a + b.
[[gnu::hot]] std::string timecodeOfSum(int64_t a, int64_t b, int64_t timebase, bool dropFrame) {
  const int64_t base = effectiveTimebase(timebase);
  if (dropFrame && base == 30) {
    return formatClock(dropFrameClockOfSum<30>(a, b), true);
  }
  if (dropFrame && base == 60) {
    return formatClock(dropFrameClockOfSum<60>(a, b), true);
  }
  return formatClock(clockOfSum(a, b, base), false);
}

constexpr bool isWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

constexpr bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

constexpr bool isFieldSeparator(char c) {
  return c == ':' || c == ';';
}

// Reads the decimal integer at `at` (white space, an optional sign, digits)
// and moves past it; 0 when there is none, none when it does not fit 64 bits.
std::optional<int64_t> readLeadingInteger(const char*& at, const char* end) {
  while (at != end && isWhiteSpace(*at)) {
    ++at;
  }
  bool negative = false;
  if (at != end && (*at == '+' || *at == '-')) {
    negative = *at == '-';
    ++at;
  }
  uint64_t magnitude = 0;
  bool overflow = false;
  for (; at != end && isDigit(*at); ++at) {
    overflow |= __builtin_mul_overflow(magnitude, 10u, &magnitude) ||
                __builtin_add_overflow(magnitude, static_cast<uint64_t>(*at - '0'), &magnitude);
  }
  // The magnitude of the most negative value is one more than the largest.
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
  if (overflow || magnitude > limit) {
    return std::nullopt;
  }
  // Negating in unsigned arithmetic keeps the most negative value exact.
  return static_cast<int64_t>(negative ? 0 - magnitude : magnitude);
}

// The usual form HH:MM:SS:FF (or ;FF), read without the general scan; none
// for any other text.
std::optional<std::array<int64_t, 4>> usualFields(std::string_view text) {
  if (text.size() != fullLength || !isFieldSeparator(text[2]) || !isFieldSeparator(text[5]) ||
      !isFieldSeparator(text[8])) {
    return std::nullopt;
  }
  std::array<int64_t, 4> fields{};
  for (std::size_t n = 0; n < fields.size(); ++n) {
    const char tens = text[3 * n];
    const char units = text[3 * n + 1];
    if (!isDigit(tens) || !isDigit(units)) {
      return std::nullopt;
    }
    fields[n] = (tens - '0') * 10 + (units - '0');
  }
  return fields;
}

// The first four fields between ":" and ";" as numbers, in one pass; none when
// there are fewer than four or one does not fit 64 bits. White space around
// the text needs no trimming: a field is read past leading white space and up
// to its first non-digit.
std::optional<std::array<int64_t, 4>> timecodeFields(std::string_view text) {
  if (const auto usual = usualFields(text)) {
    return usual;
  }
  std::array<int64_t, 4> fields{};
  const char* at = text.data();
  const char* const end = at + text.size();
  for (std::size_t n = 0; n < fields.size(); ++n) {
    if (n > 0) {
      while (at != end && !isFieldSeparator(*at)) {
        ++at;
      }
      if (at == end) {
        return std::nullopt;
      }
      ++at;
    }
    const std::optional<int64_t> value = readLeadingInteger(at, end);
    if (!value) {
      return std::nullopt;
    }
    fields[n] = *value;
  }
  return fields;
}

// The frames of hours, minutes, seconds and frames at a timebase, or none when
// the total does not fit 64 bits.
std::optional<int64_t> labelCount(const std::array<int64_t, 4>& fields, int64_t timebase) {
  int64_t hourSeconds;
  int64_t minuteSeconds;
  int64_t seconds;
  int64_t frames;
  int64_t count;
  if (__builtin_mul_overflow(fields[0], secondsPerHour, &hourSeconds) ||
      __builtin_mul_overflow(fields[1], secondsPerMinute, &minuteSeconds) ||
      __builtin_add_overflow(hourSeconds, minuteSeconds, &seconds) ||
      __builtin_add_overflow(seconds, fields[2], &seconds) ||
      __builtin_mul_overflow(seconds, timebase, &frames) ||
      __builtin_add_overflow(frames, fields[3], &count)) {
    return std::nullopt;
  }
  return count;
}

// Typed text is handled per character, a character being one UTF-8 sequence,
// so that regrouping never splits one.
constexpr bool startsCharacter(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
}

std::vector<std::string_view> characters(std::string_view text) {
  std::vector<std::string_view> result;
  std::size_t start = 0;
  for (std::size_t i = 1; i <= text.size(); ++i) {
    if (i == text.size() || startsCharacter(text[i])) {
      result.push_back(text.substr(start, i - start));
      start = i;
    }
  }
  return result;
}

std::string joined(std::vector<std::string_view>::const_iterator begin,
                   std::vector<std::string_view>::const_iterator end) {
  std::string result;
  for (auto it = begin; it != end; ++it) {
    result += *it;
  }
  return result;
}

// Trailing dots or commas stand for pairs of zeros, each rule tried once.
std::string expandedShorthand(std::string_view text) {
  constexpr auto shorthands = std::to_array<std::pair<std::string_view, std::string_view>>({
      {"....", "00000000"},
      {"...", ".000000"},
      {"..", ".0000"},
      {".", ".00"},
      {",,,,", "00000000"},
      {",,,", ",000000"},
      {",,", ",0000"},
      {",", ",00"},
  });
  std::string result(text);
  for (const auto& [suffix, replacement] : shorthands) {
    if (result.ends_with(suffix)) {
      result.resize(result.size() - suffix.size());
      result += replacement;
    }
  }
  return result;
}

// Joins the pieces between dots and commas, one character becoming two digits.
std::string paddedPieces(std::string_view text) {
  std::string result;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find_first_of(".,", start), text.size());
    const std::string_view piece = text.substr(start, end - start);
    if (characters(piece).size() == 1) {
      result += '0';
    }
    result += piece;
    start = end + 1;
  }
  return result;
}

std::string withoutFieldSeparators(std::string_view text) {
  std::string result;
  for (const char c : text) {
    if (c != ':' && c != ';') {
      result += c;
    }
  }
  return result;
}

// The last eight characters, regrouped from the right in pairs.
std::string regrouped(std::string_view text, bool dropFrame) {
  std::vector<std::string_view> chars = characters(text);
  if (chars.size() > typedDigitsKept) {
    chars.erase(chars.begin(), chars.end() - typedDigitsKept);
  }
  if (chars.size() < 3) {
    return joined(chars.begin(), chars.end());
  }
  std::vector<std::string> pairs;
  std::size_t i = 0;
  if (chars.size() % 2 != 0) {
    pairs.push_back("0" + std::string(chars[0]));
    i = 1;
  }
  for (; i < chars.size(); i += 2) {
    pairs.push_back(std::string(chars[i]) + std::string(chars[i + 1]));
  }
  std::string result = pairs.front();
  for (std::size_t n = 1; n < pairs.size(); ++n) {
    result += n + 1 == pairs.size() && dropFrame ? ';' : ':';
    result += pairs[n];
  }
  return result;
}

// Fills in the leading characters that `text` lacks from the start timecode.
std::string withLeadingFields(const std::string& text, std::string_view startTimecode) {
  const std::vector<std::string_view> start = characters(startTimecode);
  const std::size_t length = characters(text).size();
  if (length >= start.size()) {
    return text;
  }
  return joined(start.begin(), start.end() - static_cast<std::ptrdiff_t>(length)) + text;
}

// A value of the time of day, with "0" in front when it is below 10.
std::string timeOfDayField(int64_t value) {
  return (value < 10 ? "0" : "") + std::to_string(value);
}

} // namespace

[[gnu::hot]] std::string KzTimecode::timecodeFromFrameCount(int64_t count, int64_t timebase, [[maybe_unused]] bool ntsc,
                                               bool dropFrame, int64_t startFrame) {
  return timecodeOfSum(count, effectiveStart(startFrame), timebase, dropFrame);
}

int64_t KzTimecode::frameCountFromTimecode(const std::string& timecode, int64_t timebase,
                                           [[maybe_unused]] bool ntsc, bool dropFrame, int64_t startFrame) {
  constexpr int64_t malformed = -1;
  const int64_t base = effectiveTimebase(timebase);
  const std::optional<std::array<int64_t, 4>> fields = timecodeFields(timecode);
  if (!fields) {
    return malformed;
  }
  std::optional<int64_t> count = labelCount(*fields, base);
  if (!count) {
    return malformed;
  }
  if (dropFrame && base == 30) {
    count = static_cast<int64_t>(subtractDropped(static_cast<uint64_t>(*count), labelPattern30));
  } else if (dropFrame && base == 60) {
    count = static_cast<int64_t>(subtractDropped(static_cast<uint64_t>(*count), labelPattern60));
  }
  int64_t result;
  if (__builtin_sub_overflow(*count, effectiveStart(startFrame), &result)) {
    return malformed;
  }
  return result;
}

std::string KzTimecode::timecodeFromUserString(const std::string& text, bool dropFrame,
                                               const std::string& startTimecode) {
  if (characters(text).size() == fullLength) {
    return text;
  }
  const std::string digits = withoutFieldSeparators(paddedPieces(expandedShorthand(text)));
  const std::string start = !startTimecode.empty() ? startTimecode : dropFrame ? "00:00:00;00" : "00:00:00:00";
  return withLeadingFields(regrouped(digits, dropFrame), start);
}

uint64_t KzTimecode::addDroppedFrames(uint64_t count, double fps) {
  const std::optional<DropPattern> pattern = dropPattern(fps);
  return pattern ? addDropped(count, *pattern) : count;
}

uint64_t KzTimecode::subtractDroppedFrames(uint64_t count, double fps) {
  const std::optional<DropPattern> pattern = dropPattern(fps);
  return pattern ? subtractDropped(count, *pattern) : count;
}

std::string KzTimecode::timecode(const std::string& timecode, int64_t incrementBy, int64_t timebase, bool ntsc,
                                 bool dropFrame) {
  return timecodeOfSum(frameCountFromTimecode(timecode, timebase, ntsc, dropFrame, 0), incrementBy, timebase,
                       dropFrame);
}

double KzTimecode::frameRateFromTimebase(int64_t timebase, bool isNTSC) {
  if (!isNTSC) {
    return static_cast<double>(timebase);
  }
  if (timebase == 24 || timebase == 30 || timebase == 60) {
    return ntscRate(timebase);
  }
  return 0;
}

std::string KzTimecode::timecodeFromSeconds(double seconds, float fps, bool dropFrame) {
  const double rate = fps;
  const bool ntsc = std::ceil(rate) != std::floor(rate);
  return timecodeFromFrameCount(nearest(seconds * rate), nearest(std::ceil(rate)), ntsc, dropFrame, 0);
}

std::string KzTimecode::timeOfDayTimecode(int64_t timebase, bool ntsc, bool dropFrame) {
  return timeOfDayTimecode(timebase, ntsc, dropFrame, std::chrono::system_clock::now());
}

std::string KzTimecode::timeOfDayTimecode(int64_t timebase, bool ntsc, bool dropFrame,
                                          std::chrono::system_clock::time_point moment) {
  const auto second = std::chrono::floor<std::chrono::seconds>(moment);
  // Hundredths are truncated, as a clock shows them.
  const int64_t hundredths = (moment - second) / std::chrono::milliseconds(10);
  const std::time_t time = std::chrono::system_clock::to_time_t(second);
  std::tm local{};
  localtime_r(&time, &local);
  // At most 0.99 x the timebase, so the frames always fit 64 bits.
  const auto frames =
      static_cast<int64_t>(std::floor(static_cast<double>(hundredths) / 100 * frameRateFromTimebase(timebase, ntsc)));
  return timeOfDayField(local.tm_hour) + ":" + timeOfDayField(local.tm_min) + ":" + timeOfDayField(local.tm_sec) +
         (dropFrame ? ";" : ":") + timeOfDayField(frames);
}

bool KzTimecode::timecodeInRange(const std::string& timecode, const std::string& start, const std::string& end) {
  if (timecode == start || timecode == end) {
    return true;
  }
  const auto count = [](const std::string& text) {
    return static_cast<uint64_t>(frameCountFromTimecode(text, 24, false, false, 0));
  };
  const uint64_t at = count(timecode);
  return count(start) <= at && at <= count(end);
}

// The whole part is taken in double precision: for every quotient that fits
// 64 bits it is the same value, and larger or non-finite quotients stay defined.
double modulus(double a, double b) {
  return a - std::trunc(a / b) * b;
}
