#include "effect/SkrivoTC_EffectLease.h"

#include "effect/SkrivoTC_SharedState.h"

#include <cstdlib>
#include <cstring>

namespace skrivo {
namespace {

// SKRIVO_LOG_FRAMES=1 logs every frame sent, so that what a host sent can be
// held against what the tablet decoded.
bool framesLogged() {
  const char* variable = std::getenv("SKRIVO_LOG_FRAMES");
  return variable && std::strcmp(variable, "1") == 0;
}

} // namespace

// What a front end's instances share while any of them holds a lease.
struct EffectShares {
  LinkLease link;
  CopyPoolLease copyPool;
  FrameSequencer sequencer{FrameSequencer::playSettings, framesLogged()};
};

namespace {

struct EffectPlace {
  EffectPlace() {
    // The link's and the copy pool's own places must outlive this one, which
    // lets go of them when the library is unloaded with instances left: made
    // first, they go last.
    skrivoPlugin();
    CopyPoolLease touch;
  }

  ProcessShared<EffectShares> shares;
};

EffectPlace& effectPlace() {
  static EffectPlace place;
  return place;
}

} // namespace

EffectLease::EffectLease() : shares_(effectPlace().shares) {}

EffectLease::~EffectLease() = default;

CopyPool& EffectLease::pool() const { return shares_.shared().copyPool.pool(); }

FrameSequencer& EffectLease::sequencer() const { return shares_.shared().sequencer; }

} // namespace skrivo
