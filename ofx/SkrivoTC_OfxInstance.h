#pragma once

// One instance of the effect in a host. Renders may come on several threads at
// once and ahead of play; each sends its frame through the process's frame
// order and copies its window. Nothing runs before the first render: the
// process's link, copy threads and update check start there.

#include "effect/SkrivoTC_EffectLease.h"
#include "effect/SkrivoTC_ParameterChecks.h"
#include "ofx/SkrivoTC_OfxParameters.h"
#include "ofx/api/OfxImageEffect.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace skrivo {

struct HostSuites;

class OfxEffectInstance {
public:
  explicit OfxEffectInstance(OfxImageEffectHandle handle);
  ~OfxEffectInstance();
  OfxEffectInstance(const OfxEffectInstance&) = delete;
  OfxEffectInstance& operator=(const OfxEffectInstance&) = delete;

  // The render action; any thread, several at once.
  void render(const HostSuites& host, OfxPropertySetHandle inArgs);
  // The instance-changed action: a fault in the values is shown at once.
  // Starts nothing.
  void valuesChanged(const HostSuites& host, OfxPropertySetHandle inArgs) noexcept;

private:
  // The clips, as the host hands them out for the instance's lifetime.
  struct Handles {
    OfxImageClipHandle output;
    OfxPropertySetHandle outputProperties;
    OfxImageClipHandle source;
  };

  EffectLease& lease();
  // Each asked once; a refusal is asked again at the next render.
  const Handles& handles(const HostSuites& host);
  const ParameterHandles& parameters(const HostSuites& host);
  // Never throws: a fault is shown and logged, and nothing is sent.
  void sendFrame(const HostSuites& host, const Handles& handles, OfxTime time, EffectLease& lease) noexcept;
  // Runs `work`; what it throws becomes a fault shown and logged.
  template <class Work>
  void timecodeWork(const HostSuites& host, Work&& work) noexcept;
  std::optional<FrameSends> frameSendsAt(const HostSuites& host, const Handles& handles, OfxTime time);
  // The values at `time` checked: a fault shown, or the one shown before cleared.
  std::optional<CheckedTimecodes> numberingAt(const HostSuites& host, const Handles& handles, OfxTime time);
  const std::variant<CheckedTimecodes, std::string>& checked(const HostTexts& texts, double rate);
  void reportFault(const HostSuites& host, const std::string& fault);
  // What the message on the instance comes to: shown, cleared, or left.
  struct MessageChange {
    enum class Kind { none, show, clear } kind = Kind::none;
    std::string fault;
  };
  // Called with mutex_ held.
  MessageChange noteFault(const std::string& fault);
  MessageChange noteNoFault();
  // Called without it.
  void showMessage(const HostSuites& host, const MessageChange& change) const;
  void copyPicture(const HostSuites& host, const Handles& handles, OfxTime time, OfxRectI window, EffectLease& lease);

  // What the parameters and the rate came to, kept while they stay the same.
  struct Checked {
    EffectTexts texts; // as the host answered them
    double rate;
    std::variant<CheckedTimecodes, std::string> result;
  };

  const OfxImageEffectHandle handle_;
  std::once_flag started_;
  std::optional<EffectLease> lease_; // set once, under started_
  std::once_flag handlesAsked_;
  Handles handles_{}; // set once, under handlesAsked_
  std::once_flag parametersAsked_;
  ParameterHandles parameters_{}; // set once, under parametersAsked_
  std::mutex mutex_;
  StartAndOffsetFrames counts_;    // guarded by mutex_
  std::optional<Checked> checked_; // guarded by mutex_
  std::string shownFault_;         // guarded by mutex_; the fault last shown, empty when none
  std::atomic<int64_t> lastSent_{std::numeric_limits<int64_t>::min()};
};

} // namespace skrivo
