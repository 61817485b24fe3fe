/*
 * Keeps the host pointer and the table of suites fetched from it in process-wide state. setOfxHost
 * must come before loadHostSuites, which fills the table and then raises a flag; hostSuites hands
 * the table out only while that flag is up.
 */
#include "ofx/SkrivoTC_OfxHostSuites.h"

#include "ofx/SkrivoTC_OfxStatus.h"

#include <atomic>

namespace skrivo {
namespace {

std::atomic<const OfxHost*> givenHost{nullptr};
HostSuites loadedSuites{};
std::atomic<bool> suitesLoaded{false};

template <class Suite>
const Suite* fetchSuite(const OfxHost& host, const char* name, int version) {
  return static_cast<const Suite*>(host.fetchSuite(host.host, name, version));
}

} // namespace

void setOfxHost(const OfxHost* host) { givenHost.store(host, std::memory_order_release); }

void loadHostSuites() {
  const OfxHost* host = givenHost.load(std::memory_order_acquire);
  if (!host || !host->fetchSuite) {
    throw OfxFailure(kOfxStatErrMissingHostFeature);
  }
  HostSuites suites{fetchSuite<OfxPropertySuiteV1>(*host, kOfxPropertySuite, 1),
                    fetchSuite<OfxParameterSuiteV1>(*host, kOfxParameterSuite, 1),
                    fetchSuite<OfxImageEffectSuiteV1>(*host, kOfxImageEffectSuite, 1),
                    fetchSuite<OfxMessageSuiteV1>(*host, kOfxMessageSuite, 1),
                    fetchSuite<OfxMessageSuiteV2>(*host, kOfxMessageSuite, 2)};
  // The two message suites are left out of this test, so either may stay null. The table is built
  // locally, so a throw here leaves the loaded one untouched.
  if (!suites.property || !suites.parameter || !suites.imageEffect) {
    throw OfxFailure(kOfxStatErrMissingHostFeature);
  }
  loadedSuites = suites;
  // Raised after the table is written: the acquire load in hostSuites then sees complete pointers.
  suitesLoaded.store(true, std::memory_order_release);
}

void unloadHostSuites() { suitesLoaded.store(false, std::memory_order_release); }

[[gnu::hot]] const HostSuites& hostSuites() {
  if (!suitesLoaded.load(std::memory_order_acquire)) {
    throw OfxFailure(kOfxStatErrMissingHostFeature);
  }
  return loadedSuites;
}

} // namespace skrivo
