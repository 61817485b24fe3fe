#pragma once

// Where the plug-in's inside meets the host's status codes. A failure inside is
// an OfxFailure carrying the status to answer; one wrapper at each action turns
// it, or anything else thrown, into a status, so no exception reaches the host.

#include "ofx/api/OfxCore.h"

#include <exception>
#include <new>

namespace skrivo {

class OfxFailure : public std::exception {
public:
  explicit OfxFailure(OfxStatus status) : status_(status) {}
  OfxStatus status() const { return status_; }
  const char* what() const noexcept override;

private:
  OfxStatus status_;
};

// Throws what a host call answered unless it is kOfxStatOK.
inline void ofxCheck(OfxStatus status) {
  if (status != kOfxStatOK) {
    throw OfxFailure(status);
  }
}

// What the host must have handed over; `missing` is thrown for its null.
template <class T>
T& ofxRequire(T* pointer, OfxStatus missing = kOfxStatErrBadHandle) {
  if (!pointer) {
    throw OfxFailure(missing);
  }
  return *pointer;
}

// Logs an unexpected failure of `action` on the system log.
void logActionFailure(const char* action, const char* what) noexcept;

// The status of `call()`: an OfxFailure as its status, running out of memory as
// kOfxStatErrMemory, anything else logged and as kOfxStatFailed.
template <class Call>
OfxStatus ofxGuarded(const char* action, Call&& call) noexcept {
  try {
    return call();
  } catch (const OfxFailure& failure) {
    return failure.status();
  } catch (const std::bad_alloc&) {
    return kOfxStatErrMemory;
  } catch (const std::exception& error) {
    logActionFailure(action, error.what());
  } catch (...) {
    logActionFailure(action, "unexpected error");
  }
  return kOfxStatFailed;
}

} // namespace skrivo
