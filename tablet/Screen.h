#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tablet {

// What the status shows: the two latest timecodes and the decoder's counts.
struct Status {
  std::string offset; // empty until one came
  std::string frame;
  uint64_t timecodes = 0;
  uint64_t incomplete = 0;
  uint64_t outOfOrder = 0;
};

// The monitor's standard output. Live (a terminal): a status line, redrawn in
// place a few times a second, above the line the user types on, with other
// lines scrolling above both. Otherwise one plain line per timecode and no
// control codes.
class Screen {
public:
  Screen(bool live, bool inputLine, bool dropFrame);

  // A decoded timecode; `field` is "offset" or "frame".
  void timecode(const char* field, const std::string& timecode, const Status& status);
  // The text being typed, shown on the input line.
  void typing(const std::string& text);
  // A line of its own, above the status; `fd` is where it goes (standard output or error).
  void note(int fd, const std::string& line);
  // Draws what changed since the last draw, when it is time to.
  void refresh(std::chrono::steady_clock::time_point now);
  // Leaves the status on screen and the cursor on a fresh line below it.
  void finish();

  std::string shown(const std::string& timecode) const;

private:
  static constexpr std::chrono::milliseconds redrawInterval{50};

  void draw();
  std::string statusLine() const;

  const bool live_;
  const bool inputLine_;
  const bool dropFrame_;
  Status status_;
  std::string typed_;
  bool drawn_ = false; // the status (and input) lines are on screen
  bool dirty_ = true;
  std::chrono::steady_clock::time_point lastDraw_{};
};

} // namespace tablet
