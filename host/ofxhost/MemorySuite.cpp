/*
 * Serves memory requests from plug-ins with malloc and free, through a function table built on
 * first use.
 */
#include "host/ofxhost/Suites.h"

#include <cstdlib>

namespace host::ofxhost {
namespace {

// A request for 0 bytes allocates 1, since malloc(0) may return null, which would read as out of
// memory.
OfxStatus memoryAlloc(void*, size_t bytes, void** allocated) {
  if (!allocated) {
    return kOfxStatErrValue;
  }
  *allocated = std::malloc(bytes ? bytes : 1);
  return *allocated ? kOfxStatOK : kOfxStatErrMemory;
}

OfxStatus memoryFree(void* allocated) {
  std::free(allocated);
  return kOfxStatOK;
}

} // namespace

const OfxMemorySuiteV1& memorySuite() {
  static const OfxMemorySuiteV1 suite{memoryAlloc, memoryFree};
  return suite;
}

} // namespace host::ofxhost
