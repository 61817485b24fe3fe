#include "host/monitor/TimecodeDecoder.h"

namespace skrivo::monitor {
namespace {

constexpr uint8_t controlChangeChannel1 = 0xB0;

bool isDigit(uint8_t value) { return value >= '0' && value <= '9'; }

} // namespace

std::optional<std::string> TimecodeDecoder::feed(uint8_t status, uint8_t controller, uint8_t value) {
  const int position = controller - firstController;
  if (status != controlChangeChannel1 || position < 0 || position >= digitsPerTimecode) {
    return std::nullopt;
  }
  if (position == 0) {
    if (m_next != 0) {
      abandonRun(m_incomplete);
    }
    m_broken = false;
  } else if (m_broken) {
    return std::nullopt;
  } else if (position != m_next) {
    abandonRun(m_outOfOrder);
    m_broken = true;
    return std::nullopt;
  }
  if (!isDigit(value)) {
    abandonRun(m_incomplete);
    m_broken = true;
    return std::nullopt;
  }
  m_digits[position] = static_cast<char>(value);
  m_next = position + 1;
  if (m_next < digitsPerTimecode) {
    return std::nullopt;
  }
  m_next = 0;
  ++m_timecodes;
  return spell();
}

void TimecodeDecoder::abandonRun(uint64_t& counter) {
  ++counter;
  m_next = 0;
}

std::string TimecodeDecoder::spell() const {
  std::string text = "00:00:00:00";
  // Digits came from the right: position 0 is the last character.
  static constexpr int characterOf[digitsPerTimecode] = {10, 9, 7, 6, 4, 3, 1, 0};
  for (int position = 0; position < digitsPerTimecode; ++position) {
    text[characterOf[position]] = m_digits[position];
  }
  return text;
}

} // namespace skrivo::monitor
