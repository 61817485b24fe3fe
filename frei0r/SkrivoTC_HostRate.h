#pragma once

// The frame rate and the unit of a frei0r host's times, found from the times
// themselves. Every time a host gives is a whole number of frame periods from
// any other (MLT and GStreamer exactly, ffmpeg to the millisecond), so each new
// time rules out the rates whose periods it does not fit; the size of the
// smallest step between two times tells seconds (a step below 1) from
// milliseconds. No threads, no clock; not thread-safe.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace skrivo {

enum class TimeUnit { seconds, milliseconds };

// The rates a timecode counts that a host's times are held against: the whole
// rates of film, PAL and their doubles, and the NTSC ones just below 24, 30
// and 60. 47.952 is left out: the timecode counts it as 48, a frame off every
// 20 seconds.
struct FoundRate {
  double rate;
  const char* name; // as a person writes it, in a line of the log
  bool dropFrame;   // has drop-frame numbering
};
constexpr auto foundRates = std::to_array<FoundRate>({
    {24000.0 / 1001, "23.976", false},
    {24, "24", false},
    {25, "25", false},
    {30000.0 / 1001, "29.97", true},
    {30, "30", false},
    {48, "48", false},
    {50, "50", false},
    {60000.0 / 1001, "59.94", true},
    {60, "60", false},
});

class HostRateFinder {
public:
  // A time the host gave, one it can give (finite, of a sensible size). True
  // when what the finder tells may have changed.
  bool observe(double time);

  std::optional<TimeUnit> unit() const;
  // The rate the times fit, among those with drop-frame numbering when
  // `dropFrame`; none while they leave more than one open or fit none. Where a
  // whole rate and the NTSC one just below it both fit (a play near its start),
  // the NTSC one: they number the first 500 frames alike.
  std::optional<FoundRate> rate(bool dropFrame) const;
  // The rate is settled: no NTSC rate and its whole neighbour both still fit,
  // or enough frames came that nothing more will tell them apart.
  bool settled() const;
  // The times fit none of the rates, found again and again: the host plays at
  // a rate that cannot be found, or at none.
  bool fitsNone() const { return restarts_ >= restartsToGiveUp; }
  // Whether `rate` is the one the times fit (or its NTSC neighbour, while both do).
  bool agrees(double rate) const;
  // The smallest step between two times, in the host's unit; none before a step.
  std::optional<double> smallestStep() const;

private:
  static constexpr int restartsToGiveUp = 3;
  static constexpr int framesToSettle = 64;
  using Alive = std::array<bool, foundRates.size()>;

  void restart(double time);
  std::optional<std::size_t> lowest() const;
  bool openBeside(std::size_t lowest) const;
  const Alive& alive() const;

  static constexpr std::size_t recentTimes = 8;

  std::optional<double> first_; // the time this run measures from
  std::array<double, recentTimes> recent_{}; // the last distinct times, the next one at `next_`
  std::size_t recentCount_ = 0;
  std::size_t next_ = 0;
  double smallestStep_ = 0; // 0 before a step
  Alive aliveSeconds_{};
  Alive aliveMilliseconds_{};
  int steps_ = 0;
  int restarts_ = 0;
};

// How a host's time counts frames: `rate` frames a second, the time in `unit`.
double framesPerUnit(double rate, TimeUnit unit);

// "seconds" or "milliseconds".
const char* unitName(TimeUnit unit);

} // namespace skrivo
