#pragma once

// One effect object of the module over a plain scene, as an editor plays it a
// frame at a time; its link is the process's, over whatever JACK server runs.

#include "PlainScene.h"

#include "acf/ACFPtr.h"
#include "plugin/SkrivoTC_Effect.h"
#include "plugin/SkrivoTC_Identifiers.h"

#include <benchmark/benchmark.h>

inline ACFRESULT bench::PlainScene::EffectContext::GetParameter(const _acfUID& parameterID, const _acfUID&,
                                                                void** ppOut) {
  IAVXParameter* parameter = &scene.offset;
  if (parameterID == PARAMETER_TCStart_GUID) {
    parameter = &scene.start;
  } else if (parameterID == PARAMETER_DropFrame_GUID) {
    parameter = &scene.dropFrame;
  }
  *ppOut = parameter;
  return ACF_OK;
}

namespace bench {

class PlayingEffect {
public:
  PlayingEffect() : scene_(16, 16) {
    void* effect = nullptr;
    CSkrivoTC_Effect::ACFCreate(&host_, nullptr, IID_IAVXEffect, &effect);
    effect_ = ACFPtr<IAVXEffect>::attach(static_cast<IAVXEffect*>(effect));
  }

  // What the host calls for a frame: Render, then EndFrame.
  void newFrame() {
    ++frame_;
    benchmark::DoNotOptimize(scene_.render(*effect_, frame_));
    benchmark::DoNotOptimize(effect_->EndFrame(nullptr, nullptr, nullptr, nullptr, nullptr));
  }
  // Render of the frame shown already: no timecode work.
  void sameFrame() { benchmark::DoNotOptimize(scene_.render(*effect_, frame_)); }

private:
  struct PlainHost final : Plain<IACFUnknown> {};

  PlainHost host_;
  PlainScene scene_;
  int32_t frame_ = 0;
  ACFPtr<IAVXEffect> effect_;
};

} // namespace bench
