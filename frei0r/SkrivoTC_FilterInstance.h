#pragma once

// One instance of the frei0r filter: a picture size, its parameters, and,
// from its first frame on, a share of the process's link. Hosts make
// instances only to read their defaults too (a scan of the frei0r folder):
// until a frame comes, an instance starts nothing. The host may set
// parameters and update from several threads; each call takes the
// instance's lock only to read or write the parameters and send the frame.

#include "effect/SkrivoTC_EffectLease.h"
#include "frei0r/SkrivoTC_FilterParameters.h"
#include "frei0r/SkrivoTC_HostTimes.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace skrivo {

class FilterInstance {
public:
  FilterInstance(uint32_t width, uint32_t height);
  ~FilterInstance();
  FilterInstance(const FilterInstance&) = delete;
  FilterInstance& operator=(const FilterInstance&) = delete;

  // `value` points at a double (a switch) or a char* (a text), as frei0r passes them.
  void setParameter(int index, const void* value);
  // Writes the double, or a char* into the instance's own text, valid until the next set.
  void getParameter(int index, void* value);

  // Sends the frame at host time `time`, when new, and copies `in` to `out` unchanged.
  void update(double time, const uint32_t* in, uint32_t* out);

  std::size_t pixels() const { return std::size_t{width_} * height_; }

private:
  EffectLease& lease();
  void sendFrameAt(double time);
  const HostTimes::Reading& readingAt(double time, const HostTiming& timing);
  void sendCounted(const HostTiming& timing, double time);
  void holdUntilKnown(double time, const HostTimes::Reading& reading);
  void checkAgainstHost(const HostTiming& timing, const HostTimes::Reading& reading);
  const FilterSettings* settingsAt(double rate, TimeUnit unit);
  void sendFrame(double frame, const FilterSettings& settings);
  void logFault(const SettingsFault& fault);
  void copyPicture(const uint32_t* in, uint32_t* out);
  std::string* text(FilterParameter id);

  uint32_t width_;
  uint32_t height_;
  std::mutex mutex_;
  std::optional<EffectLease> lease_;                    // guarded by mutex_; made at the first frame
  FilterValues values_;                                   // guarded by mutex_
  StartAndOffsetFrames counts_;                         // guarded by mutex_
  std::variant<HostTiming, SettingsFault> timing_;      // guarded by mutex_
  // The settings at the rate and unit they were read for; none after a change.
  std::optional<std::pair<double, TimeUnit>> settingsFor_;  // guarded by mutex_
  std::variant<FilterSettings, SettingsFault> settings_;    // guarded by mutex_
  std::array<bool, filterParameters.size()> faultLogged_{}; // guarded by mutex_; until a good value
  std::vector<double> held_;                            // guarded by mutex_; times before the rate was known
  std::optional<int64_t> lastFrame_;                    // guarded by mutex_; the last one sent
  HostTimes::Reading reading_;                          // guarded by mutex_; the host's times, as last read
  int framesUnread_ = 0;                                // guarded by mutex_; frames since
};

} // namespace skrivo
