// The main-thread service as an executable exports it for its modules. Linked
// into avxhost (and any test that serves main-thread requests), which export
// their symbols (ENABLE_EXPORTS).
#include "host/MainThreadQueue.h"

extern "C" {

__attribute__((visibility("default"))) uint64_t ACFHostPostToMainThread(ACFMainThreadTask task, void* context) {
  return host::MainThreadService::post(task, context);
}

__attribute__((visibility("default"))) int ACFHostWithdrawFromMainThread(uint64_t ticket) {
  return host::MainThreadService::withdraw(ticket);
}

} // extern "C"
