#include "ofx/SkrivoTC_OfxInstance.h"

#include "effect/SkrivoTC_FrameTimecodes.h"
#include "effect/SkrivoTC_UpdateStart.h"
#include "ofx/SkrivoTC_OfxHostSuites.h"
#include "ofx/SkrivoTC_OfxImageCopy.h"
#include "ofx/SkrivoTC_OfxImages.h"
#include "ofx/SkrivoTC_OfxProperties.h"
#include "ofx/SkrivoTC_OfxStatus.h"
#include "platform/SystemLog.h"

#include <cmath>
#include <fmt/format.h>
#include <limits>

namespace skrivo {
namespace {

// A field render comes at the frame's time plus a half: both fields are the
// frame's. The small lift keeps a time a rounding error below a whole frame
// on that frame.
[[gnu::hot]] std::optional<int32_t> frameAt(OfxTime time) {
  const double frame = std::floor(time + 1e-3);
  // Frame numbers are 32-bit, as the module's are.
  if (!(frame >= std::numeric_limits<int32_t>::min() && frame <= std::numeric_limits<int32_t>::max())) {
    return std::nullopt;
  }
  return static_cast<int32_t>(frame);
}

// Some hosts print the message's id beside it: never a null one.
constexpr const char* faultMessageId = "com.orvanta.SkrivoTimecode.parameters";

std::string rateText(double rate) { return fmt::format("{:g}", rate); }

// The rate and the drop-frame switch as the numbering needs them, then the texts.
std::variant<CheckedTimecodes, std::string> checkTexts(const EffectTexts& texts, double rate,
                                                       StartAndOffsetFrames& counts) {
  const Timebase timebase = timebaseOfRate(rate);
  if (!countableRate(rate, timebase)) {
    return fmt::format("Skrivo Timecode: the clip's frame rate {} is not one a timecode counts (a whole number of "
                       "frames a second up to 1000, or 23.976, 29.97, 59.94); no timecode is sent",
                       rateText(rate));
  }
  if (texts.dropFrame && !hasDropFrameNumbering(timebase)) {
    return fmt::format("Skrivo Timecode: Drop-Frame is on, but the clip's frame rate {} has no drop-frame numbering "
                       "(29.97 and 59.94 only); no timecode is sent",
                       rateText(rate));
  }
  auto checked = checkTimecodeTexts(texts.start, texts.dropFrame, texts.offset, timebase, counts);
  if (auto* fault = std::get_if<TimecodeTextFault>(&checked)) {
    return std::move(fault->line);
  }
  return std::get<CheckedTimecodes>(checked);
}

} // namespace

OfxEffectInstance::OfxEffectInstance(OfxImageEffectHandle handle) : handle_(&ofxRequire(handle)) {}

// Pre: no render of the instance is running.
OfxEffectInstance::~OfxEffectInstance() {
  if (lease_) {
    lease_->sequencer().forget(this);
  }
}

[[gnu::hot]] const OfxEffectInstance::Handles& OfxEffectInstance::handles(const HostSuites& host) {
  // A throw leaves the flag unset: the next render asks again.
  std::call_once(handlesAsked_, [&] {
    const auto [output, outputProperties] = clipOf(host, handle_, kOfxImageEffectOutputClipName);
    handles_ = {output, outputProperties, clipOf(host, handle_, kOfxImageEffectSimpleSourceClipName).first};
  });
  return handles_;
}

[[gnu::hot]] const ParameterHandles& OfxEffectInstance::parameters(const HostSuites& host) {
  std::call_once(parametersAsked_, [&] { parameters_ = parameterHandles(host, handle_); });
  return parameters_;
}

[[gnu::hot]] EffectLease& OfxEffectInstance::lease() {
  std::call_once(started_, [this] {
    startUpdateCheckOnce();
    lease_.emplace();
  });
  return *lease_;
}

[[gnu::hot]] void OfxEffectInstance::render(const HostSuites& host, OfxPropertySetHandle inArgs) {
  const PropertySet args(*host.property, inArgs);
  const OfxTime time = args.real(kOfxPropTime);
  const OfxRectI window = args.rectangle(kOfxImageEffectPropRenderWindow);
  EffectLease& shared = lease();
  const Handles& instanceHandles = handles(host);
  sendFrame(host, instanceHandles, time, shared);
  copyPicture(host, instanceHandles, time, window, shared);
}

[[gnu::hot]] void OfxEffectInstance::sendFrame(const HostSuites& host, const Handles& instanceHandles, OfxTime time,
                                              EffectLease& shared) noexcept {
  timecodeWork(host, [&] {
    if (std::optional<FrameSends> sends = frameSendsAt(host, instanceHandles, time)) {
      lastSent_.store(sends->frame, std::memory_order_relaxed);
      // Of several instances playing at once, the tablet follows one.
      shared.sequencer().submit(std::move(*sends), this);
    }
  });
}

// A value is checked as it is set, not only at the next new frame: a paused
// frame rendered again is no new frame.
void OfxEffectInstance::valuesChanged(const HostSuites& host, OfxPropertySetHandle inArgs) noexcept {
  timecodeWork(host, [&] {
    const OfxTime time = inArgs ? PropertySet(*host.property, inArgs).findReal(kOfxPropTime).value_or(0) : 0;
    numberingAt(host, handles(host), time);
  });
}

template <class Work>
[[gnu::hot]] void OfxEffectInstance::timecodeWork(const HostSuites& host, Work&& work) noexcept {
  try {
    try {
      work();
    } catch (const OfxFailure& failure) {
      reportFault(host, fmt::format("Skrivo Timecode: the host answered {} to a read of the parameters or the frame "
                                    "rate; no timecode is sent",
                                    failure.status()));
    } catch (const std::exception& error) {
      reportFault(host, std::string("Skrivo Timecode: ") + error.what() + "; no timecode is sent");
    }
  } catch (...) {
    // Nothing is left to tell it with; the picture still passes.
  }
}

void OfxEffectInstance::reportFault(const HostSuites& host, const std::string& fault) {
  MessageChange change;
  {
    std::lock_guard lock(mutex_);
    change = noteFault(fault);
  }
  showMessage(host, change);
}

[[gnu::hot]] std::optional<FrameSends> OfxEffectInstance::frameSendsAt(const HostSuites& host, const Handles& instanceHandles,
                                                                            OfxTime time) {
  const std::optional<int32_t> frame = frameAt(time);
  // The frame this instance sent last is no new frame (a second field, a tile,
  // a render again while paused), as the module has it: no timecode work.
  if (!frame || *frame == lastSent_.load(std::memory_order_relaxed)) {
    return std::nullopt;
  }
  const std::optional<CheckedTimecodes> timecodes = numberingAt(host, instanceHandles, time);
  if (!timecodes) {
    return std::nullopt;
  }
  return frameSends(*frame, timecodes->numbering, timecodes->offset);
}

[[gnu::hot]] std::optional<CheckedTimecodes> OfxEffectInstance::numberingAt(const HostSuites& host,
                                                                            const Handles& instanceHandles, OfxTime time) {
  const double rate =
      PropertySet(*host.property, instanceHandles.outputProperties).real(kOfxImageEffectPropFrameRate);
  const HostTexts texts = readParameters(host, parameters(host), time);
  std::optional<CheckedTimecodes> timecodes;
  MessageChange change;
  {
    std::lock_guard lock(mutex_);
    const auto& result = checked(texts, rate);
    if (const auto* fault = std::get_if<std::string>(&result)) {
      change = noteFault(*fault);
    } else {
      change = noteNoFault();
      timecodes = std::get<CheckedTimecodes>(result);
    }
  }
  showMessage(host, change);
  return timecodes;
}

// The host's texts are compared as it answered them: a frame whose values did
// not change copies and parses nothing.
[[gnu::hot]] const std::variant<CheckedTimecodes, std::string>& OfxEffectInstance::checked(const HostTexts& texts,
                                                                                         double rate) {
  if (!checked_ || checked_->rate != rate || !sameTexts(checked_->texts, texts)) {
    checked_.emplace(Checked{copyOf(texts), rate, checkTexts(effectTexts(texts), rate, counts_)});
  }
  return checked_->result;
}

// Once for each new fault. What changes is decided under the lock and shown
// after it, since a host's message suite may wait for its main thread, which
// may be in valuesChanged waiting for the lock.
OfxEffectInstance::MessageChange OfxEffectInstance::noteFault(const std::string& fault) {
  if (fault == shownFault_) {
    return {};
  }
  shownFault_ = fault;
  return {MessageChange::Kind::show, fault};
}

[[gnu::hot]] OfxEffectInstance::MessageChange OfxEffectInstance::noteNoFault() {
  if (shownFault_.empty()) {
    return {};
  }
  shownFault_.clear();
  return {MessageChange::Kind::clear, {}};
}

// On the log, and on the instance where the host can show it (a message that
// stays, else one that comes and goes).
[[gnu::hot]] void OfxEffectInstance::showMessage(const HostSuites& host, const MessageChange& change) const {
  if (change.kind == MessageChange::Kind::show) {
    platform::systemlog::systemLog(change.fault);
    if (host.persistentMessage && host.persistentMessage->setPersistentMessage) {
      host.persistentMessage->setPersistentMessage(handle_, kOfxMessageError, faultMessageId, "%s", change.fault.c_str());
    } else if (host.message && host.message->message) {
      host.message->message(handle_, kOfxMessageError, faultMessageId, "%s", change.fault.c_str());
    }
  } else if (change.kind == MessageChange::Kind::clear && host.persistentMessage &&
             host.persistentMessage->clearPersistentMessage) {
    host.persistentMessage->clearPersistentMessage(handle_);
  }
}

[[gnu::hot]] void OfxEffectInstance::copyPicture(const HostSuites& host, const Handles& instanceHandles, OfxTime time,
                                                 OfxRectI window, EffectLease& shared) {
  const FetchedImage output(host, instanceHandles.output, time);
  if (!output.present()) {
    throw OfxFailure(kOfxStatFailed);
  }
  const ImageView out = output.view();
  // An unconnected source gives no image: the window is cleared.
  const FetchedImage source(host, instanceHandles.source, time);
  ImageView in{out.data, out.rowBytes, OfxRectI{0, 0, 0, 0}, out.pixelBytes};
  if (source.present()) {
    if (!source.sameLayout(output)) {
      throw OfxFailure(kOfxStatErrImageFormat);
    }
    in = source.view();
  }
  copyWindow(out, in, window, shared.pool());
}

} // namespace skrivo
