#pragma once

// What every effect instance of a front end in a process shares: the tablet
// link, the copy threads, and the sequencer that puts the frames of all
// instances in order on a thread of its own before they go to the link.

#include "effect/SkrivoTC_CopyPool.h"
#include "effect/SkrivoTC_FrameSequencer.h"
#include "effect/SkrivoTC_ProcessShared.h"

namespace skrivo {

struct EffectShares;

// One instance's share of the process's link, copy threads and sequencer: the
// first lease makes them, the last lets them go, after which no thread of
// theirs runs. Any thread.
class EffectLease {
public:
  EffectLease();
  ~EffectLease();

  CopyPool& pool() const;
  FrameSequencer& sequencer() const;

private:
  SharedLease<EffectShares> shares_;
};

} // namespace skrivo
