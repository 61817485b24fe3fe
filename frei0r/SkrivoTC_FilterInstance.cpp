#include "frei0r/SkrivoTC_FilterInstance.h"

#include "effect/SkrivoTC_FrameTimecodes.h"
#include "effect/SkrivoTC_RowCopy.h"
#include "effect/SkrivoTC_UpdateStart.h"
#include "platform/SystemLog.h"

#include <cmath>
#include <fmt/format.h>
#include <limits>

namespace skrivo {
namespace {

// Frames that wait for the rate to be known, and then go: the first few of a play.
constexpr std::size_t heldFrames = 8;

constexpr int framesPerReading = 8;

// Frame numbers are 32-bit, as the module's are.
bool fitsFrameNumber(double frame) {
  return frame >= std::numeric_limits<int32_t>::min() && frame <= std::numeric_limits<int32_t>::max();
}

// A time a host can give: ffmpeg passes a frame without a timestamp as about
// -3.08e20 ms; 1e9 is 30 years in seconds, 11 days in milliseconds.
bool usableTime(double time) { return std::isfinite(time) && std::fabs(time) < 1e9; }

// The rate set, else the one found; none while it is not known.
std::optional<double> rateToUse(const HostTiming& timing, const HostTimes::Reading& reading) {
  if (timing.rate) {
    return timing.rate;
  }
  return reading.rate ? std::optional(reading.rate->rate) : std::nullopt;
}

std::string stepText(const HostTimes::Reading& reading) {
  return reading.step ? fmt::format("{:g} {}", *reading.step, unitName(reading.unit.value_or(TimeUnit::seconds)))
                      : std::string("no step yet");
}

} // namespace

FilterInstance::FilterInstance(uint32_t width, uint32_t height)
    : width_(width), height_(height), timing_(readHostTiming(values_)), settings_(SettingsFault{}) {}

FilterInstance::~FilterInstance() {
  if (lease_) {
    lease_->sequencer().forget(this);
  }
}

std::string* FilterInstance::text(FilterParameter id) {
  switch (id) {
  case FilterParameter::start:
    return &values_.start;
  case FilterParameter::offset:
    return &values_.offset;
  case FilterParameter::rate:
    return &values_.rate;
  case FilterParameter::timeUnit:
    return &values_.timeUnit;
  case FilterParameter::dropFrame:
    break;
  }
  return nullptr;
}

void FilterInstance::setParameter(int index, const void* value) {
  if (index < 0 || static_cast<std::size_t>(index) >= filterParameters.size() || !value) {
    return;
  }
  const FilterParameter id = filterParameters[static_cast<std::size_t>(index)].id;
  std::lock_guard lock(mutex_);
  if (std::string* target = text(id)) {
    const char* typed = *static_cast<const char* const*>(value);
    if (!typed || *target == typed) {
      return;
    }
    *target = typed;
  } else {
    const bool on = *static_cast<const double*>(value) >= 0.5;
    if (values_.dropFrame == on) {
      return;
    }
    values_.dropFrame = on;
  }
  timing_ = readHostTiming(values_);
  settingsFor_.reset();
  reading_ = {};
}

void FilterInstance::getParameter(int index, void* value) {
  if (index < 0 || static_cast<std::size_t>(index) >= filterParameters.size() || !value) {
    return;
  }
  const FilterParameter id = filterParameters[static_cast<std::size_t>(index)].id;
  std::lock_guard lock(mutex_);
  if (std::string* source = text(id)) {
    *static_cast<char**>(value) = source->data();
  } else {
    *static_cast<double*>(value) = values_.dropFrame ? 1.0 : 0.0;
  }
}

[[gnu::hot]] void FilterInstance::update(double time, const uint32_t* in, uint32_t* out) {
  {
    std::lock_guard lock(mutex_);
    lease();
    sendFrameAt(time);
  }
  copyPicture(in, out);
}

// Pre: mutex_ held. The link, the copy threads and the update check start with
// the first frame, never for an instance made only to be asked its defaults.
EffectLease& FilterInstance::lease() {
  if (!lease_) {
    lease_.emplace();
    startUpdateCheckOnce();
  }
  return *lease_;
}

// Pre: mutex_ held.
[[gnu::hot]] void FilterInstance::sendFrameAt(double time) {
  const auto* timing = std::get_if<HostTiming>(&timing_);
  if (!timing) {
    logFault(std::get<SettingsFault>(timing_));
    return;
  }
  if (!usableTime(time)) {
    sendCounted(*timing, time);
    return;
  }
  const HostTimes::Reading& reading = readingAt(time, *timing);
  const std::optional<double> rate = rateToUse(*timing, reading);
  const std::optional<TimeUnit> unit = timing->unit ? timing->unit : reading.unit;
  if (!rate || !unit) {
    holdUntilKnown(time, reading);
    return;
  }
  checkAgainstHost(*timing, reading);
  const FilterSettings* settings = settingsAt(*rate, *unit);
  if (!settings) {
    return;
  }
  for (const double held : held_) {
    sendFrame(std::round(held * settings->framesPerUnit), *settings);
  }
  held_.clear();
  sendFrame(std::round(time * settings->framesPerUnit), *settings);
}

// Pre: mutex_ held. Once the host's rate is settled, one frame in eight is held
// against it (a new project, a rate set by hand): each reading of the process's
// finder costs a player's thread lines of memory it would otherwise not touch.
const HostTimes::Reading& FilterInstance::readingAt(double time, const HostTiming& timing) {
  if (!reading_.settled || ++framesUnread_ >= framesPerReading) {
    reading_ = hostTimes().observe(time, values_.dropFrame, timing.rate);
    framesUnread_ = 0;
  }
  return reading_;
}

// Pre: mutex_ held. A frame without a usable time follows the last one sent.
void FilterInstance::sendCounted(const HostTiming& timing, double time) {
  const HostTimes::Reading reading = hostTimes().read(values_.dropFrame);
  const std::optional<double> rate = rateToUse(timing, reading);
  if (!rate) {
    hostTimes().logOnce("no time, no rate",
                        fmt::format("Skrivo Timecode: the host gives its frames no usable time ({:g}), and Frame "
                                    "Rate is auto, which cannot be found without one; nothing is sent until Frame "
                                    "Rate is set to the project's rate",
                                    time));
    return;
  }
  hostTimes().logOnce("no time", fmt::format("Skrivo Timecode: the host gives its frames no usable time ({:g}); "
                                             "they are counted in the order they come",
                                             time));
  if (const FilterSettings* settings = settingsAt(*rate, timing.unit.value_or(TimeUnit::seconds))) {
    sendFrame(static_cast<double>(lastFrame_ ? *lastFrame_ + 1 : 0), *settings);
  }
}

// Pre: mutex_ held.
void FilterInstance::holdUntilKnown(double time, const HostTimes::Reading& reading) {
  if (held_.size() < heldFrames) {
    held_.push_back(time);
  }
  if (reading.fitsNone) {
    hostTimes().logOnce("fits none", fmt::format("Skrivo Timecode: the host's frames come {} apart, which fits none "
                                                 "of the rates found by themselves (23.976, 24, 25, 29.97, 30, 48, "
                                                 "50, 59.94, 60); nothing is sent until Frame Rate is set",
                                                 stepText(reading)));
  } else if (values_.dropFrame && reading.anyRate) {
    hostTimes().logOnce("no drop-frame", fmt::format("Skrivo Timecode: Drop-Frame is on, but the host plays at {} "
                                                     "frames a second, which has no drop-frame numbering; nothing "
                                                     "is sent",
                                                     reading.anyRate->name));
  } else {
    hostTimes().logOnce("finding", "Skrivo Timecode: Frame Rate or Time Unit is auto: finding them from the host's "
                                   "times; its first frames are sent once they are known");
  }
}

// Pre: mutex_ held. A rate or unit set by hand that the host's times disagree with.
void FilterInstance::checkAgainstHost(const HostTiming& timing, const HostTimes::Reading& reading) {
  if (reading.contradicts && reading.anyRate) {
    hostTimes().logOnce("rate " + values_.rate,
                        fmt::format("Skrivo Timecode: Frame Rate is {0}, but the host's frames come {1} apart, "
                                    "{2} a second; the timecodes count at {0} as set, not at the host's rate. Set "
                                    "Frame Rate to auto, or to {2}",
                                    values_.rate, stepText(reading), reading.anyRate->name));
  }
  if (timing.unit && reading.unit && *timing.unit != *reading.unit) {
    hostTimes().logOnce("unit " + values_.timeUnit,
                        fmt::format("Skrivo Timecode: Time Unit is {0}, but the host's frames come {1} apart, as in "
                                    "{2}; set Time Unit to auto, or to {2}",
                                    values_.timeUnit, stepText(reading), unitName(*reading.unit)));
  }
}

// Pre: mutex_ held. Read again only when a parameter, the rate or the unit changed.
[[gnu::hot]] const FilterSettings* FilterInstance::settingsAt(double rate, TimeUnit unit) {
  const std::pair key{rate, unit};
  if (settingsFor_ != key) {
    settings_ = readFilterSettings(values_, rate, unit, counts_);
    settingsFor_ = key;
  }
  if (const auto* fault = std::get_if<SettingsFault>(&settings_)) {
    logFault(*fault);
    return nullptr;
  }
  faultLogged_.fill(false);
  return &std::get<FilterSettings>(settings_);
}

// Pre: mutex_ held. Once a parameter until it takes a good value, however many
// bad ones come (a host animating a text).
void FilterInstance::logFault(const SettingsFault& fault) {
  bool& logged = faultLogged_[static_cast<std::size_t>(fault.parameter)];
  if (!logged) {
    platform::systemlog::systemLog(fault.line);
    logged = true;
  }
}

// Pre: mutex_ held.
[[gnu::hot]] void FilterInstance::sendFrame(double frame, const FilterSettings& settings) {
  if (!fitsFrameNumber(frame)) {
    return;
  }
  const auto number = static_cast<int32_t>(frame);
  lastFrame_ = number;
  lease_->sequencer().submit(frameSends(number, settings.numbering, settings.offset), this);
}

[[gnu::hot]] void FilterInstance::copyPicture(const uint32_t* in, uint32_t* out) {
  if (!in || !out) {
    return;
  }
  std::vector<RowPair> rows(height_);
  for (uint32_t row = 0; row < height_; ++row) {
    const std::size_t at = std::size_t{row} * width_;
    rows[row] = {reinterpret_cast<uint8_t*>(out + at), reinterpret_cast<const uint8_t*>(in + at)};
  }
  copyRows(rows, width_, wholePixelLayout, lease_->pool());
}

} // namespace skrivo
