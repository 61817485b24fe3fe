#include "plugin/SkrivoTC_Effect.h"

#include "acf/ACFIdentifiers.h"
#include "acf/ACFResult.h"
#include "plugin/SkrivoTC_FrameTimecode.h"
#include "plugin/SkrivoTC_PictureCopy.h"

#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

constexpr int32_t renderModeWithoutTimecode = 2;

// A broken precondition stops the host in every build, as an assertion would
// in a debug one, rather than further on at a null pointer.
[[noreturn]] void preconditionFailed(const char* condition, const char* source, int line, const char* function) {
  std::fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", source, line, function, condition);
  std::abort();
}

// Sends the last frame's own timecode again, so that the tablet ends on the
// frame shown rather than on its offset one.
[[gnu::hot]] void resendLastTimecode() {
  ACFGuard([] {
    if (auto timecode = skrivo::lastTC()) {
      skrivo::sendTimecode(std::move(*timecode));
    }
    return ACF_OK;
  });
}

} // namespace

ACFRESULT CSkrivoTC_Effect::ACFCreate(IACFUnknown* pUnkHost, IACFUnknown* pUnkOuter, const _acfUID& iid,
                                      void** ppOut) {
  if (!ppOut) {
    return ACF_E_INVALIDARG;
  }
  *ppOut = nullptr;
  auto* effect = new (std::nothrow) CSkrivoTC_Effect(pUnkOuter);
  if (!effect) {
    return ACF_E_OUTOFMEMORY;
  }
  effect->InternalAddRef();
  const ACFRESULT initialized = effect->InitializeInstance(pUnkHost);
  if (ACFFailed(initialized)) {
    delete effect;
    return initialized;
  }
  const ACFRESULT result = effect->InternalQueryInterface(iid, ppOut);
  // Leaves the query's reference as the only one; a refused query frees the object.
  effect->InternalRelease();
  return result;
}

CSkrivoTC_Effect::CSkrivoTC_Effect(IACFUnknown* pUnkOuter) : CACFUnknown(pUnkOuter) {}

CSkrivoTC_Effect::~CSkrivoTC_Effect() {
  if (host_) {
    host_->Release();
  }
}

ACFRESULT CSkrivoTC_Effect::InitializeInstance(IACFUnknown* pUnkHost) {
  if (!pUnkHost) {
    return ACF_E_INVALIDARG;
  }
  host_ = pUnkHost;
  host_->AddRef();
  return ACFGuard([this] {
    link_.emplace();
    copyPool_.emplace();
    return ACF_OK;
  });
}

ACFRESULT CSkrivoTC_Effect::InternalQueryInterface(const _acfUID& iid, void** ppOut) {
  if (!ppOut) {
    return ACF_E_INVALIDARG;
  }
  if (iid == IID_IAVXEffect) {
    *ppOut = static_cast<IAVXEffect*>(this);
    AddRef();
    return ACF_OK;
  }
  return CACFUnknown::InternalQueryInterface(iid, ppOut);
}

// The module may be unloaded once the last object is gone, so the last one
// joins the copy threads and lets the link go here.
void CSkrivoTC_Effect::FinalRelease() {
  copyPool_.reset();
  link_.reset();
}

ACFRESULT CSkrivoTC_Effect::GetEffectAttribute(const _acfUID&, IACFValue*, IAVXEffectContext*, void*, void*,
                                               IAVXFrameContext*, void*) {
  return ACF_E_NOTIMPL;
}

ACFRESULT CSkrivoTC_Effect::InitializeEffect(IAVXEffectContext*) { return ACF_OK; }

ACFRESULT CSkrivoTC_Effect::BeginEffect(IAVXEffectContext*, void**) { return ACF_OK; }

ACFRESULT CSkrivoTC_Effect::BeginFrameRange(IAVXEffectContext*, void*, void**) { return ACF_OK; }

ACFRESULT CSkrivoTC_Effect::BeginFrame(IAVXEffectContext*, void*, void*, IAVXFrameContext*, void**) {
  return ACF_OK;
}

// The render thread's path to the link is marked hot in every library it crosses: the linker
// keeps it together, so a frame after the gap between two finds few cold code pages.
[[gnu::hot]] ACFRESULT CSkrivoTC_Effect::Render(IAVXEffectContext* effectContext, void*, void*, IAVXFrameContext* frameContext,
                                   void*, IAVXRenderContext* renderContext, IAVXOutput* output) {
  if (!(effectContext && frameContext && renderContext && output)) {
    preconditionFailed("effectContext && frameContext && renderContext && output", "SkrivoTC_Effect", 230, "Render");
  }
  return ACFGuard([&] {
    const int32_t frameNumber = frameContext->GetFrameNumber();
    const int32_t renderMode = effectContext->GetRenderMode();
    const int32_t renderFlag = effectContext->GetRenderFlag();
    if (frameNumber != skrivo::lastFrame() && renderMode != renderModeWithoutTimecode && renderFlag == 0) {
      skrivo::runTimecodeWork(*effectContext, frameNumber, startAndOffsetFrames_);
    }
    skrivo::copyPicture(*effectContext, *renderContext, *output, frameNumber, copyPool_->pool());
    return ACF_OK;
  });
}

[[gnu::hot]] ACFRESULT CSkrivoTC_Effect::EndFrame(IAVXEffectContext*, void*, void*, IAVXFrameContext*, void*) {
  resendLastTimecode();
  return ACF_OK;
}

ACFRESULT CSkrivoTC_Effect::EndFrameRange(IAVXEffectContext*, void*, void*) {
  resendLastTimecode();
  return ACF_OK;
}

ACFRESULT CSkrivoTC_Effect::EndEffect(IAVXEffectContext*, void*) { return ACF_OK; }
