#include "effect/SkrivoTC_EffectLease.h"

#include "effect/SkrivoTC_SharedState.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace skrivo {
namespace {

// SKRIVO_LOG_FRAMES=1 logs every frame sent, so that what a host sent can be
// held against what the tablet decoded.
bool framesLogged() {
  const char* variable = std::getenv("SKRIVO_LOG_FRAMES");
  return variable && std::strcmp(variable, "1") == 0;
}

struct Running {
  LinkLease link;
  CopyPoolLease copyPool;
  FrameSequencer sequencer{FrameSequencer::playSettings, framesLogged()};
};

struct LeaseSlots {
  LeaseSlots() {
    // The link's and the copy pool's own process state must outlive this one,
    // which lets them go when the library is unloaded with instances left:
    // made first, they go last.
    skrivoPlugin();
    CopyPoolLease touch;
  }
  ~LeaseSlots() { running.reset(); }

  std::mutex mutex;
  int leases = 0;                   // guarded by mutex
  std::unique_ptr<Running> running; // guarded by mutex; set while leases > 0
};

LeaseSlots& leaseSlots() {
  static LeaseSlots slots;
  return slots;
}

} // namespace

EffectLease::EffectLease() {
  LeaseSlots& slots = leaseSlots();
  std::lock_guard lock(slots.mutex);
  if (slots.leases == 0) {
    slots.running = std::make_unique<Running>();
  }
  ++slots.leases;
}

EffectLease::~EffectLease() {
  LeaseSlots& slots = leaseSlots();
  std::lock_guard lock(slots.mutex);
  if (--slots.leases == 0) {
    slots.running.reset();
  }
}

CopyPool& EffectLease::pool() const { return leaseSlots().running->copyPool.pool(); }

FrameSequencer& EffectLease::sequencer() const { return leaseSlots().running->sequencer; }

} // namespace skrivo
