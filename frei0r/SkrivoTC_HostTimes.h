#pragma once

// What a process's filter instances know of their host's times, together:
// the rate and unit found from the times of all of them (a host's render
// threads each have an instance, and each sees only some of the frames), and
// the lines about them already logged, so that each is logged once in the
// process. Any thread.

#include "frei0r/SkrivoTC_HostRate.h"

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace skrivo {

class HostTimes {
public:
  struct Reading {
    std::optional<TimeUnit> unit;
    std::optional<FoundRate> rate; // at the drop-frame numbering asked for
    std::optional<FoundRate> anyRate; // at any numbering
    bool settled = false;
    bool fitsNone = false;
    std::optional<double> step; // the smallest step between two times
    bool contradicts = false;   // the times, settled, disagree with the rate set
  };

  // A time the host gave; logs the rate and unit once they are settled, and
  // again when they change. `setRate` is the rate set by hand, if any.
  Reading observe(double time, bool dropFrame, std::optional<double> setRate);
  Reading read(bool dropFrame) const;

  // Logs `line` unless a line under `key` was logged before in this process.
  void logOnce(const std::string& key, const std::string& line);

private:
  Reading readLocked(bool dropFrame, std::optional<double> setRate) const;
  void refresh();

  mutable std::mutex mutex_;
  HostRateFinder finder_;                  // guarded by mutex_
  // What the finder tells, at either numbering, read again only when it changes: most
  // frames change nothing, and a player's thread pays for each line it touches.
  Reading readings_[2];                    // guarded by mutex_
  std::optional<std::pair<const char*, TimeUnit>> settledAs_; // guarded by mutex_; the last logged
  std::set<std::string> logged_;           // guarded by mutex_
};

// The process's one.
HostTimes& hostTimes();

} // namespace skrivo
