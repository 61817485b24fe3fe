/*
 * Collects eight Control Change digits, which must arrive in controller order, into a timecode,
 * and counts the runs that break off.
 */
#include "tablet/TimecodeDecoder.h"

namespace tablet {
namespace {

constexpr uint8_t controlChangeChannel1 = 0xB0;

bool isDigit(uint8_t value) { return value >= '0' && value <= '9'; }

} // namespace

std::optional<std::string> TimecodeDecoder::feed(uint8_t status, uint8_t controller, uint8_t value) {
  // Signed, so that a controller below 65 gives a negative position: 64 gives -1, 72 gives 7.
  const int position = controller - firstController;
  if (status != controlChangeChannel1 || position < 0 || position >= digitsPerTimecode) {
    return std::nullopt; // not a digit controller: no part of a timecode, and no break in one
  }
  if (position == 0) {
    if (next_ != 0) {
      abandonRun(incomplete_);
    }
    broken_ = false;
  } else if (broken_) {
    return std::nullopt;
  } else if (position != next_) {
    // After 65, 66, 68 the position is 3 while next_ is 2: the run counts once, and 69 to 72 are
    // skipped.
    abandonRun(outOfOrder_);
    broken_ = true;
    return std::nullopt;
  }
  if (!isDigit(value)) {
    abandonRun(incomplete_);
    broken_ = true;
    return std::nullopt;
  }
  digits_[position] = static_cast<char>(value);
  next_ = position + 1;
  if (next_ < digitsPerTimecode) {
    return std::nullopt;
  }
  next_ = 0;
  ++timecodes_;
  return spell();
}

void TimecodeDecoder::abandonRun(uint64_t& counter) {
  ++counter;
  next_ = 0;
}

std::string TimecodeDecoder::spell() const {
  std::string text = "00:00:00:00";
  // Digits came from the right: position 0 is the last character.
  static constexpr int characterOf[digitsPerTimecode] = {10, 9, 7, 6, 4, 3, 1, 0};
  for (int position = 0; position < digitsPerTimecode; ++position) {
    // The digits 4 0 3 0 2 0 1 0, in order of arrival, give 01:02:03:04.
    text[characterOf[position]] = digits_[position];
  }
  return text;
}

} // namespace tablet
