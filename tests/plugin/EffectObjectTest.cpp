// The class factory, the unload test and the effect object's life: creation,
// queries, the shared link and the end-of-frame hooks.

#include "EffectFixture.h"
#include "EntryPoints.h"
#include "acf/CACFUnknown.h"
#include "link/KzSkrivoDelegate.h"
#include "link/KzSkrivoPlugin.h"
#include "plugin/SkrivoTC_Effect.h"

#include <gmock/gmock.h>

#include <atomic>
#include <thread>

namespace skrivotest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr _acfUID IID_Unknown = ACFUIDFromString("00000000-0000-0000-0000-0000000000AB");

using SkrivoTCClassFactory = EffectFixture;

TEST_F(SkrivoTCClassFactory, AnswersOnlyItsClassAndItsInterfaces) {
  void* out = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(ACFGetClassFactory(referenceHost.unknown(), IID_Unknown, IID_IACFClassFactory, &out),
            ACF_CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, reinterpret_cast<void*>(0x1234));
  EXPECT_EQ(ACFGetClassFactory(nullptr, CLSID_SkrivoTC_Effect, IID_IACFClassFactory, &out), ACF_E_INVALIDARG);
  EXPECT_EQ(ACFGetClassFactory(referenceHost.unknown(), CLSID_SkrivoTC_Effect, IID_IACFClassFactory, nullptr),
            ACF_E_INVALIDARG);

  EXPECT_EQ(ACFGetClassFactory(referenceHost.unknown(), CLSID_SkrivoTC_Effect, IID_IAVXEffect, &out),
            ACF_E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  for (const _acfUID& iid : {IID_IACFClassFactory, IID_IACFUnknown}) {
    ASSERT_EQ(ACFGetClassFactory(referenceHost.unknown(), CLSID_SkrivoTC_Effect, iid, &out), ACF_OK);
    ASSERT_NE(out, nullptr);
    static_cast<IACFUnknown*>(out)->Release();
  }
  EXPECT_EQ(ACFCanUnloadNow(referenceHost.unknown()), ACF_OK);
}

TEST_F(SkrivoTCClassFactory, RefusesAggregationExceptForTheInnerUnknown) {
  ACFPtr<IACFClassFactory> factory;
  ASSERT_EQ(ACFGetClassFactory(referenceHost.unknown(), CLSID_SkrivoTC_Effect, IID_IACFClassFactory,
                               factory.putVoid()),
            ACF_OK);
  host::ReferenceHost& outer = recorder.make<host::ReferenceHost>("outer");
  void* out = nullptr;
  EXPECT_EQ(factory->CreateInstance(referenceHost.unknown(), outer.unknown(), IID_IAVXEffect, &out),
            ACF_CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);

  // Aggregated, the effect's own face hands its reference counting to the outer object.
  ASSERT_EQ(factory->CreateInstance(referenceHost.unknown(), outer.unknown(), IID_IACFUnknown, &out), ACF_OK);
  auto* inner = static_cast<IACFUnknown*>(out);
  void* face = nullptr;
  ASSERT_EQ(inner->QueryInterface(IID_IAVXEffect, &face), ACF_OK);
  EXPECT_EQ(outer.referenceCount(), 1u);
  static_cast<IAVXEffect*>(face)->Release();
  EXPECT_EQ(outer.referenceCount(), 0u);
  inner->Release();
  EXPECT_EQ(skrivo::skrivoPlugin(), nullptr);
}

TEST_F(SkrivoTCClassFactory, CanUnloadOnlyOnceFactoriesAndEffectsAreGone) {
  EXPECT_EQ(ACFCanUnloadNow(nullptr), ACF_E_INVALIDARG);
  EXPECT_EQ(ACFCanUnloadNow(referenceHost.unknown()), ACF_OK);
  ACFPtr<IACFClassFactory> factory;
  ASSERT_EQ(ACFGetClassFactory(referenceHost.unknown(), CLSID_SkrivoTC_Effect, IID_IACFClassFactory,
                               factory.putVoid()),
            ACF_OK);
  EXPECT_EQ(ACFCanUnloadNow(referenceHost.unknown()), ACF_E_FAIL);
  ACFPtr<IAVXEffect> effect;
  ASSERT_EQ(factory->CreateInstance(referenceHost.unknown(), nullptr, IID_IAVXEffect, effect.putVoid()), ACF_OK);
  factory.reset();
  EXPECT_EQ(ACFCanUnloadNow(referenceHost.unknown()), ACF_E_FAIL);
  effect.reset();
  EXPECT_EQ(ACFCanUnloadNow(referenceHost.unknown()), ACF_OK);
}

using SkrivoTCEffectObject = EffectFixture;

TEST_F(SkrivoTCEffectObject, CreateRefusals) {
  void* out = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(CSkrivoTC_Effect::ACFCreate(nullptr, nullptr, IID_IAVXEffect, &out), ACF_E_INVALIDARG);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(CSkrivoTC_Effect::ACFCreate(referenceHost.unknown(), nullptr, IID_IAVXEffect, nullptr),
            ACF_E_INVALIDARG);
  // A refused query lets go of the object, and with it of the link it made.
  EXPECT_EQ(CSkrivoTC_Effect::ACFCreate(referenceHost.unknown(), nullptr, IID_Unknown, &out), ACF_E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(skrivo::skrivoPlugin(), nullptr);
  EXPECT_EQ(skrivo::skrivoDelegate(), nullptr);
  EXPECT_THAT(midi->clientNames(), IsEmpty());
  EXPECT_THAT(recorder.heldReferences(), IsEmpty());
  EXPECT_EQ(CACFUnknown::GetActiveObjectCount(), 0);
}

TEST_F(SkrivoTCEffectObject, Queries) {
  ACFPtr<IAVXEffect> effect = createEffect();
  void* out = nullptr;
  ASSERT_EQ(effect->QueryInterface(IID_IAVXEffect, &out), ACF_OK);
  EXPECT_EQ(out, effect.get());
  static_cast<IAVXEffect*>(out)->Release();

  ASSERT_EQ(effect->QueryInterface(IID_IACFUnknown, &out), ACF_OK);
  auto* inner = static_cast<IACFUnknown*>(out);
  EXPECT_NE(out, static_cast<void*>(effect.get()));
  void* again = nullptr;
  ASSERT_EQ(inner->QueryInterface(IID_IACFUnknown, &again), ACF_OK);
  EXPECT_EQ(again, out);
  inner->Release();
  inner->Release();

  out = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(effect->QueryInterface(IID_Unknown, &out), ACF_E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(effect->QueryInterface(IID_IAVXEffect, nullptr), ACF_E_INVALIDARG);
}

TEST_F(SkrivoTCEffectObject, HoldsTheHostUntilDestroyed) {
  ACFPtr<IAVXEffect> effect = createEffect();
  EXPECT_THAT(recorder.heldReferences(), ElementsAre("host: 1"));
  effect.reset();
  EXPECT_THAT(recorder.heldReferences(), IsEmpty());
}

TEST_F(SkrivoTCEffectObject, HooksOtherThanRenderDoNothing) {
  ACFPtr<IAVXEffect> effect = createEffect();
  host::RenderScene scene(recorder);
  void* const untouched = reinterpret_cast<void*>(0x1234);
  void* slot = untouched;
  EXPECT_EQ(effect->GetEffectAttribute(IID_Unknown, nullptr, &scene.effectContext, nullptr, nullptr,
                                       &scene.frameContext, nullptr),
            ACF_E_NOTIMPL);
  EXPECT_EQ(effect->InitializeEffect(&scene.effectContext), ACF_OK);
  EXPECT_EQ(effect->BeginEffect(&scene.effectContext, &slot), ACF_OK);
  EXPECT_EQ(effect->BeginFrameRange(&scene.effectContext, nullptr, &slot), ACF_OK);
  EXPECT_EQ(effect->BeginFrame(&scene.effectContext, nullptr, nullptr, &scene.frameContext, &slot), ACF_OK);
  EXPECT_EQ(effect->EndEffect(&scene.effectContext, nullptr), ACF_OK);
  EXPECT_EQ(slot, untouched);
  EXPECT_THAT(recorder.callTexts(), IsEmpty());
}

TEST_F(SkrivoTCEffectObject, EndOfFrameSendsTheLastFramesOwnTimecode) {
  ACFPtr<IAVXEffect> effect = createEffect();
  host::RenderScene scene(recorder);
  setParameters(scene);
  // Before any timecode work there is nothing to send again.
  EXPECT_EQ(effect->EndFrame(&scene.effectContext, nullptr, nullptr, &scene.frameContext, nullptr), ACF_OK);
  EXPECT_EQ(effect->EndFrameRange(&scene.effectContext, nullptr, nullptr), ACF_OK);

  scene.frameContext.setFrameNumber(100); // 30 fps, default parameters
  ASSERT_EQ(scene.render(*effect), ACF_OK);
  EXPECT_EQ(effect->EndFrame(&scene.effectContext, nullptr, nullptr, &scene.frameContext, nullptr), ACF_OK);
  EXPECT_EQ(effect->EndFrameRange(&scene.effectContext, nullptr, nullptr), ACF_OK);
  effect.reset();
  EXPECT_THAT(sentTimecodes(), ElementsAre("00000025", "00000310", "00000310"));
}

// One link and one delegate serve every effect object, from the first
// initialisation to the last final release.
TEST_F(SkrivoTCEffectObject, EffectObjectsShareOneLink) {
  ACFPtr<IAVXEffect> first = createEffect();
  auto link = skrivo::skrivoPlugin();
  ASSERT_NE(link, nullptr);
  ASSERT_NE(skrivo::skrivoDelegate(), nullptr);
  EXPECT_EQ(link->delegate().get(), static_cast<KzSkrivoTransport*>(skrivo::skrivoDelegate().get()));
  ACFPtr<IAVXEffect> second = createEffect();
  EXPECT_EQ(skrivo::skrivoPlugin(), link);
  EXPECT_THAT(midi->clientNames(), ElementsAre("Unknown MIDI Client"));

  // The release of one no longer silences the other.
  first.reset();
  EXPECT_EQ(skrivo::skrivoPlugin(), link);
  host::RenderScene scene(recorder);
  setParameters(scene);
  scene.frameContext.setFrameNumber(100);
  ASSERT_EQ(scene.render(*second), ACF_OK);
  EXPECT_EQ(second->EndFrame(&scene.effectContext, nullptr, nullptr, &scene.frameContext, nullptr), ACF_OK);

  second.reset();
  EXPECT_EQ(skrivo::skrivoPlugin(), nullptr);
  EXPECT_EQ(skrivo::skrivoDelegate(), nullptr);
  EXPECT_EQ(link->delegate(), nullptr);
  link.reset();
  EXPECT_THAT(sentTimecodes(), ElementsAre("00000025", "00000310"));
}

// The frame memory outlives every effect object: a later object ends its
// frames with the timecode an earlier one worked out.
TEST_F(SkrivoTCEffectObject, LastTimecodeOutlivesTheEffectObjects) {
  host::RenderScene scene(recorder);
  setParameters(scene);
  scene.frameContext.setFrameNumber(100);
  ASSERT_EQ(scene.render(*createEffect()), ACF_OK);
  EXPECT_EQ(skrivo::lastFrame(), 100);
  ACFPtr<IAVXEffect> later = createEffect();
  EXPECT_EQ(later->EndFrameRange(&scene.effectContext, nullptr, nullptr), ACF_OK);
  later.reset();
  EXPECT_THAT(sentTimecodes(), ElementsAre("00000025", "00000310"));
}

// Host threads at once: one renders new frames, one ends frames of another
// effect object, one makes and lets go of further objects. The shared frame
// memory and link slots are guarded (ThreadSanitizer checks this case).
TEST_F(SkrivoTCEffectObject, HostThreadsShareTheStateSafely) {
  ACFPtr<IAVXEffect> rendering = createEffect();
  ACFPtr<IAVXEffect> ending = createEffect();
  host::RenderScene renderScene(recorder);
  host::RenderScene endScene(recorder);
  setParameters(renderScene);
  setParameters(endScene);
  std::atomic<bool> done{false};
  std::thread renderer([&] {
    for (int32_t frame = 0; frame < 200; ++frame) {
      renderScene.frameContext.setFrameNumber(frame);
      EXPECT_EQ(renderScene.render(*rendering), ACF_OK);
    }
    done = true;
  });
  std::thread ender([&] {
    while (!done) {
      EXPECT_EQ(ending->EndFrame(&endScene.effectContext, nullptr, nullptr, &endScene.frameContext, nullptr), ACF_OK);
      EXPECT_EQ(ending->EndFrameRange(&endScene.effectContext, nullptr, nullptr), ACF_OK);
    }
  });
  std::thread creator([&] {
    while (!done) {
      createEffect().reset();
    }
  });
  renderer.join();
  ender.join();
  creator.join();
  EXPECT_EQ(skrivo::lastFrame(), 199);
  EXPECT_EQ(skrivo::lastTC(), "00:00:06:19");
  EXPECT_THAT(midi->clientNames(), ElementsAre("Unknown MIDI Client"));
}

} // namespace
} // namespace skrivotest
