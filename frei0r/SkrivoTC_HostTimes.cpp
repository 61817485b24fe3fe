/*
 * Feeds the times of all instances to one finder under a lock and hands out copies of what it
 * tells. The comparison with a rate set by hand is made on each call, since instances may differ
 * in it. Log lines are written after the lock is released.
 */
#include "frei0r/SkrivoTC_HostTimes.h"

#include "platform/SystemLog.h"

#include <fmt/format.h>

namespace skrivo {
namespace {

std::string settledLine(const FoundRate& rate, TimeUnit unit) {
  return fmt::format("Skrivo Timecode: the host plays at {} frames a second, its times in {}", rate.name,
                     unitName(unit));
}

} // namespace

void HostTimes::refresh() {
  // The bool is also the index: 0 for any numbering, 1 for drop-frame.
  for (const bool dropFrame : {false, true}) {
    readings_[dropFrame] = {finder_.unit(),    finder_.rate(dropFrame), finder_.rate(false),         finder_.settled(),
                            finder_.fitsNone(), finder_.smallestStep(), false};
  }
}

HostTimes::Reading HostTimes::readLocked(bool dropFrame, std::optional<double> setRate) const {
  Reading reading = readings_[dropFrame];
  reading.contradicts = reading.settled && setRate && !finder_.agrees(*setRate);
  return reading;
}

HostTimes::Reading HostTimes::observe(double time, bool dropFrame, std::optional<double> setRate) {
  std::unique_lock lock(mutex_);
  if (finder_.observe(time)) {
    refresh();
  }
  const Reading reading = readLocked(dropFrame, setRate);
  if (!reading.settled || !reading.anyRate) {
    return reading;
  }
  // The names are compared as pointers, which works because each comes from the one foundRates
  // table.
  const std::pair settledAs{reading.anyRate->name, *reading.unit};
  if (settledAs == settledAs_) {
    return reading;
  }
  // Stored before unlocking, so a second thread with the same reading finds it and does not log
  // again.
  settledAs_ = settledAs;
  lock.unlock();
  platform::systemlog::systemLog(settledLine(*reading.anyRate, *reading.unit));
  return reading;
}

HostTimes::Reading HostTimes::read(bool dropFrame) const {
  std::lock_guard lock(mutex_);
  return readLocked(dropFrame, std::nullopt);
}

void HostTimes::logOnce(const std::string& key, const std::string& line) {
  {
    std::lock_guard lock(mutex_);
    if (!logged_.insert(key).second) {
      return;
    }
  }
  platform::systemlog::systemLog(line);
}

HostTimes& hostTimes() {
  static HostTimes times;
  return times;
}

} // namespace skrivo
