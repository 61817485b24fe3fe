#pragma once

#include "acf/CACFUnknown.h"
#include "effect/SkrivoTC_CopyPool.h"
#include "plugin/SkrivoTC_FrameTimecode.h"
#include "effect/SkrivoTC_SharedState.h"

#include <optional>

// The effect "Skrivo Timecode Plugin": leaves every picture unchanged and sends
// the timecode of each new frame to the tablet. The host calls the effect
// operations on its own threads, rendering on one thread at a time.
class CSkrivoTC_Effect : public IAVXEffect, public CACFUnknown {
public:
  // The class factory's creation function: a new, initialised object queried for `iid`.
  static ACFRESULT ACFCreate(IACFUnknown* pUnkHost, IACFUnknown* pUnkOuter, const _acfUID& iid, void** ppOut);

  ACF_FORWARD_UNKNOWN_TO_CONTROLLER

  ACFRESULT GetEffectAttribute(const _acfUID& attributeID, IACFValue* value, IAVXEffectContext* effectContext,
                               void* effectData, void* frameRangeData, IAVXFrameContext* frameContext,
                               void* frameData) override;
  ACFRESULT InitializeEffect(IAVXEffectContext* effectContext) override;
  ACFRESULT BeginEffect(IAVXEffectContext* effectContext, void** effectData) override;
  ACFRESULT BeginFrameRange(IAVXEffectContext* effectContext, void* effectData, void** frameRangeData) override;
  ACFRESULT BeginFrame(IAVXEffectContext* effectContext, void* effectData, void* frameRangeData,
                       IAVXFrameContext* frameContext, void** frameData) override;
  // Pre: effectContext, frameContext, renderContext and output are not null.
  ACFRESULT Render(IAVXEffectContext* effectContext, void* effectData, void* frameRangeData,
                   IAVXFrameContext* frameContext, void* frameData, IAVXRenderContext* renderContext,
                   IAVXOutput* output) override;
  ACFRESULT EndFrame(IAVXEffectContext* effectContext, void* effectData, void* frameRangeData,
                     IAVXFrameContext* frameContext, void* frameData) override;
  ACFRESULT EndFrameRange(IAVXEffectContext* effectContext, void* effectData, void* frameRangeData) override;
  ACFRESULT EndEffect(IAVXEffectContext* effectContext, void* effectData) override;

  ~CSkrivoTC_Effect() override;

  ACFRESULT InitializeInstance(IACFUnknown* pUnkHost) override;
  ACFRESULT InternalQueryInterface(const _acfUID& iid, void** ppOut) override;
  void FinalRelease() override;

private:
  explicit CSkrivoTC_Effect(IACFUnknown* pUnkOuter);

  IACFUnknown* host_ = nullptr;
  // This object's shares of the process's tablet link and copy threads, from
  // initialisation to final release.
  std::optional<skrivo::LinkLease> link_;
  std::optional<skrivo::CopyPoolLease> copyPool_;
  skrivo::StartAndOffsetFrames startAndOffsetFrames_;
};
