#include "frei0r/SkrivoTC_HostRate.h"

#include <algorithm>
#include <cmath>

namespace skrivo {
namespace {

// ffmpeg gives milliseconds rounded to whole ones in some containers: two
// times, each half a millisecond off, are a millisecond apart at most.
constexpr double toleranceSeconds = 0.0012;

// The NTSC rates lie 0.1% below their whole neighbours, and each doubled rate
// is twice its base: ratios within this of 1 or 2 belong to one family.
constexpr double familyTolerance = 0.0025;

bool near(double ratio, double to) { return std::fabs(ratio - to) < familyTolerance; }

double unitsPerSecond(TimeUnit unit) { return unit == TimeUnit::seconds ? 1.0 : 1000.0; }

// Rules out, as of `time`, each rate whose periods do not fit the time since
// `first`; true when it ruled one out.
bool sieve(std::array<bool, foundRates.size()>& alive, double first, double time, TimeUnit unit) {
  bool changed = false;
  const double seconds = (time - first) / unitsPerSecond(unit);
  for (std::size_t i = 0; i < foundRates.size(); ++i) {
    if (!alive[i]) {
      continue;
    }
    const double rate = foundRates[i].rate;
    const double frames = seconds * rate;
    const double tolerance = toleranceSeconds * rate + 1e-9 * std::fabs(frames);
    alive[i] = std::fabs(frames - std::nearbyint(frames)) <= tolerance;
    changed = changed || !alive[i];
  }
  return changed;
}

} // namespace

void HostRateFinder::restart(double time) {
  first_ = time;
  aliveSeconds_.fill(true);
  aliveMilliseconds_.fill(true);
  steps_ = 0;
}

bool HostRateFinder::observe(double time) {
  if (recentCount_ > 0 && time == recent_[(next_ + recentTimes - 1) % recentTimes]) {
    return false; // a repeated frame: a slice of the same frame, or a pause
  }
  const std::optional<TimeUnit> unitBefore = unit();
  const double stepBefore = smallestStep_;
  for (std::size_t i = 0; i < recentCount_; ++i) {
    const double step = std::fabs(time - recent_[i]);
    if (step > 0) {
      smallestStep_ = smallestStep_ == 0 ? step : std::min(smallestStep_, step);
    }
  }
  recent_[next_] = time;
  next_ = (next_ + 1) % recentTimes;
  recentCount_ = std::min(recentCount_ + 1, recentTimes);
  if (!first_) {
    restart(time);
    return true;
  }
  ++steps_;
  // Once the unit is known only its rates are held against the times.
  const std::optional<TimeUnit> known = unit();
  bool changed = known != unitBefore || smallestStep_ != stepBefore || steps_ == framesToSettle;
  if (!known || *known == TimeUnit::seconds) {
    changed = sieve(aliveSeconds_, *first_, time, TimeUnit::seconds) || changed;
  }
  if (!known || *known == TimeUnit::milliseconds) {
    changed = sieve(aliveMilliseconds_, *first_, time, TimeUnit::milliseconds) || changed;
  }
  if (!lowest()) {
    // The host changed its rate, or plays at one that cannot be found: measure afresh.
    ++restarts_;
    restart(time);
    changed = true;
  }
  return changed;
}

std::optional<TimeUnit> HostRateFinder::unit() const {
  if (smallestStep_ == 0) {
    return std::nullopt;
  }
  // A frame period is at least 16 ms and at most 42 ms.
  return smallestStep_ < 1 ? TimeUnit::seconds : TimeUnit::milliseconds;
}

std::optional<double> HostRateFinder::smallestStep() const {
  return smallestStep_ == 0 ? std::nullopt : std::optional(smallestStep_);
}

const HostRateFinder::Alive& HostRateFinder::alive() const {
  return unit() == TimeUnit::milliseconds ? aliveMilliseconds_ : aliveSeconds_;
}

std::optional<std::size_t> HostRateFinder::lowest() const {
  if (!unit()) {
    return std::nullopt;
  }
  const Alive& alive = this->alive();
  const auto found = std::find(alive.begin(), alive.end(), true);
  return found == alive.end() ? std::nullopt : std::optional(static_cast<std::size_t>(found - alive.begin()));
}

// Whether a rate outside the lowest one's family still fits: then the times do
// not yet tell which of two rates it is (25 or 30 at every fifth or sixth frame).
bool HostRateFinder::openBeside(std::size_t lowest) const {
  const Alive& alive = this->alive();
  for (std::size_t i = lowest + 1; i < foundRates.size(); ++i) {
    const double ratio = foundRates[i].rate / foundRates[lowest].rate;
    if (alive[i] && !near(ratio, 1) && !near(ratio, 2)) {
      return true;
    }
  }
  return false;
}

std::optional<FoundRate> HostRateFinder::rate(bool dropFrame) const {
  const std::optional<std::size_t> found = lowest();
  if (!found || openBeside(*found)) {
    return std::nullopt;
  }
  if (!dropFrame) {
    return foundRates[*found];
  }
  const Alive& alive = this->alive();
  for (std::size_t i = *found; i < foundRates.size(); ++i) {
    if (alive[i] && foundRates[i].dropFrame) {
      return foundRates[i];
    }
  }
  return std::nullopt;
}

bool HostRateFinder::settled() const {
  const std::optional<std::size_t> found = lowest();
  if (!found || openBeside(*found)) {
    return false;
  }
  const bool neighbourFits = *found + 1 < foundRates.size() && alive()[*found + 1] &&
                             near(foundRates[*found + 1].rate / foundRates[*found].rate, 1);
  return !neighbourFits || steps_ >= framesToSettle;
}

bool HostRateFinder::agrees(double rate) const {
  const std::optional<std::size_t> found = lowest();
  if (!found) {
    return true;
  }
  const Alive& alive = this->alive();
  for (std::size_t i = *found; i < foundRates.size() && near(foundRates[i].rate / foundRates[*found].rate, 1); ++i) {
    if (alive[i] && std::fabs(rate - foundRates[i].rate) <= 1e-4 * rate) {
      return true;
    }
  }
  return false;
}

double framesPerUnit(double rate, TimeUnit unit) { return rate / unitsPerSecond(unit); }

const char* unitName(TimeUnit unit) { return unit == TimeUnit::seconds ? "seconds" : "milliseconds"; }

} // namespace skrivo
