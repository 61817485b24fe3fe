#pragma once

// One instance of the frei0r filter: a picture size, its parameters, and a
// share of the process's link. The host may set parameters and update from
// several threads; each call takes the instance's lock only to read or write
// the parameters.

#include "effect/SkrivoTC_EffectLease.h"
#include "frei0r/SkrivoTC_FilterParameters.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace skrivo {

class FilterInstance {
public:
  FilterInstance(uint32_t width, uint32_t height);

  // `value` points at a double (a switch) or a char* (a text), as frei0r passes them.
  void setParameter(int index, const void* value);
  // Writes the double, or a char* into the instance's own text, valid until the next set.
  void getParameter(int index, void* value);

  // Sends the frame at host time `time`, when new, and copies `in` to `out` unchanged.
  void update(double time, const uint32_t* in, uint32_t* out);

  std::size_t pixels() const { return std::size_t{width_} * height_; }

private:
  std::optional<FrameSends> frameSendsAt(double time);
  void copyPicture(const uint32_t* in, uint32_t* out);
  std::string* text(FilterParameter id);

  uint32_t width_;
  uint32_t height_;
  EffectLease lease_;
  std::mutex mutex_;
  FilterTexts texts_;                                   // guarded by mutex_
  ParameterCounts counts_;                              // guarded by mutex_
  std::variant<FilterSettings, std::string> settings_; // guarded by mutex_
  bool faultLogged_ = false;                            // guarded by mutex_
};

} // namespace skrivo
