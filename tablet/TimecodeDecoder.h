#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace tablet {

// Reads the timecode that the Control Change digits spell, as the tablet does:
// controllers 65 to 72 carry the digits from the right (frames units first),
// one run of eight messages per timecode.
class TimecodeDecoder {
public:
  // Feeds one MIDI message; gives the timecode "HH:MM:SS:FF" when it completes a run.
  std::optional<std::string> feed(uint8_t status, uint8_t controller, uint8_t value);

  uint64_t timecodes() const { return timecodes_; }
  // Runs cut short by a new run or a message that is not a digit.
  uint64_t incompleteRuns() const { return incomplete_; }
  // Runs broken by a digit at an unexpected position.
  uint64_t outOfOrderRuns() const { return outOfOrder_; }

private:
  static constexpr uint8_t firstController = 65;
  static constexpr int digitsPerTimecode = 8;

  void abandonRun(uint64_t& counter);
  std::string spell() const;

  std::array<char, digitsPerTimecode> digits_{};
  int next_ = 0;        // position of the next digit expected; 0 when no run is open
  bool broken_ = false; // an abandoned run's remaining digits are ignored until the next run
  uint64_t timecodes_ = 0;
  uint64_t incomplete_ = 0;
  uint64_t outOfOrder_ = 0;
};

} // namespace tablet
