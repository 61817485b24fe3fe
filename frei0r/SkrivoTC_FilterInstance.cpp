#include "frei0r/SkrivoTC_FilterInstance.h"

#include "effect/SkrivoTC_FrameTimecodes.h"
#include "effect/SkrivoTC_RowCopy.h"
#include "platform/SystemLog.h"

#include <cmath>
#include <limits>
#include <vector>

namespace skrivo {
namespace {

// Frame numbers are 32-bit, as the module's are.
bool fitsFrameNumber(double frame) {
  return frame >= std::numeric_limits<int32_t>::min() && frame <= std::numeric_limits<int32_t>::max();
}

} // namespace

FilterInstance::FilterInstance(uint32_t width, uint32_t height)
    : width_(width), height_(height), settings_(readFilterSettings(texts_, counts_)) {}

std::string* FilterInstance::text(FilterParameter id) {
  switch (id) {
  case FilterParameter::start:
    return &texts_.start;
  case FilterParameter::offset:
    return &texts_.offset;
  case FilterParameter::rate:
    return &texts_.rate;
  case FilterParameter::timeUnit:
    return &texts_.timeUnit;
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
    if (texts_.dropFrame == on) {
      return;
    }
    texts_.dropFrame = on;
  }
  auto settings = readFilterSettings(texts_, counts_);
  // A fault is logged once, and again only when it changes.
  const auto* fault = std::get_if<std::string>(&settings);
  const auto* oldFault = std::get_if<std::string>(&settings_);
  faultLogged_ = faultLogged_ && fault && oldFault && *fault == *oldFault;
  settings_ = std::move(settings);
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
    *static_cast<double*>(value) = texts_.dropFrame ? 1.0 : 0.0;
  }
}

[[gnu::hot]] void FilterInstance::update(double time, const uint32_t* in, uint32_t* out) {
  if (std::optional<FrameSends> sends = frameSendsAt(time)) {
    lease_.sequencer().submit(std::move(*sends));
  }
  copyPicture(in, out);
}

[[gnu::hot]] std::optional<FrameSends> FilterInstance::frameSendsAt(double time) {
  std::lock_guard lock(mutex_);
  const auto* settings = std::get_if<FilterSettings>(&settings_);
  if (!settings) {
    if (!faultLogged_) {
      platform::systemlog::systemLog(std::get<std::string>(settings_));
      faultLogged_ = true;
    }
    return std::nullopt;
  }
  const double frame = std::round(time * settings->framesPerUnit);
  if (!fitsFrameNumber(frame)) {
    return std::nullopt;
  }
  const FrameNumbering numbering{settings->timebase, settings->dropFrame, settings->startFrame};
  return frameSends(static_cast<int32_t>(frame), numbering, settings->offset);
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
  copyRows(rows, width_, wholePixelLayout, lease_.pool());
}

} // namespace skrivo
