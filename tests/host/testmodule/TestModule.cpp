// A small effect module for the reference host's tests: one effect, "Test
// Invert", that copies its input picture to its output and inverts every byte
// while its "Invert" check box is on. Built with TESTMODULE_WITHOUT_SHUTDOWN
// it lacks one entry point.
#include "TestIdentifiers.h"
#include "acf/ACFIdentifiers.h"
#include "acf/ACFPtr.h"
#include "acf/ACFResult.h"
#include "acf/CACFClassFactory.h"

#include <new>

#define TESTMODULE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using namespace testmodule;

class CTestEffect : public IAVXEffect, public CACFUnknown {
public:
  explicit CTestEffect(IACFUnknown* outer) : CACFUnknown(outer) {}

  static ACFRESULT ACFCreate(IACFUnknown* host, IACFUnknown* outer, const _acfUID& iid, void** ppOut) {
    *ppOut = nullptr;
    auto* effect = new (std::nothrow) CTestEffect(outer);
    if (!effect) {
      return ACF_E_OUTOFMEMORY;
    }
    effect->InternalAddRef();
    ACFRESULT result = effect->InitializeInstance(host);
    if (ACFSucceeded(result)) {
      result = effect->InternalQueryInterface(iid, ppOut);
    }
    effect->InternalRelease();
    return result;
  }

  ACF_FORWARD_UNKNOWN_TO_CONTROLLER

  ACFRESULT InternalQueryInterface(const _acfUID& iid, void** ppOut) override {
    if (ppOut && iid == IID_IAVXEffect) {
      *ppOut = static_cast<IAVXEffect*>(this);
      AddRef();
      return ACF_OK;
    }
    return CACFUnknown::InternalQueryInterface(iid, ppOut);
  }

  ACFRESULT GetEffectAttribute(const _acfUID&, IACFValue*, IAVXEffectContext*, void*, void*, IAVXFrameContext*,
                               void*) override {
    return ACF_E_NOTIMPL;
  }
  ACFRESULT InitializeEffect(IAVXEffectContext*) override { return ACF_OK; }
  ACFRESULT BeginEffect(IAVXEffectContext*, void**) override { return ACF_OK; }
  ACFRESULT BeginFrameRange(IAVXEffectContext*, void*, void**) override { return ACF_OK; }
  ACFRESULT BeginFrame(IAVXEffectContext*, void*, void*, IAVXFrameContext*, void**) override { return ACF_OK; }
  ACFRESULT EndFrame(IAVXEffectContext*, void*, void*, IAVXFrameContext*, void*) override { return ACF_OK; }
  ACFRESULT EndFrameRange(IAVXEffectContext*, void*, void*) override { return ACF_OK; }
  ACFRESULT EndEffect(IAVXEffectContext*, void*) override { return ACF_OK; }

  ACFRESULT Render(IAVXEffectContext* effectContext, void*, void*, IAVXFrameContext* frameContext, void*,
                   IAVXRenderContext* renderContext, IAVXOutput* output) override {
    return ACFGuard([&] {
      if (!effectContext || !frameContext || !renderContext || !output) {
        return ACF_E_INVALIDARG;
      }
      copyPicture(*effectContext, *frameContext, *renderContext, *output, readInvert(*effectContext));
      return ACF_OK;
    });
  }

private:
  static bool readInvert(IAVXEffectContext& context) {
    ACFPtr<IAVXParameter> parameter;
    ACFCheck(context.GetParameter(InvertParameterID, IID_IAVXParameter, parameter.putVoid()));
    int32_t invert = 0;
    ACFCheck(parameter->GetValue(ACFTypeID_Boolean, &invert, sizeof invert));
    return invert != 0;
  }

  static void copyPicture(IAVXEffectContext& context, IAVXFrameContext& frame, IAVXRenderContext& render,
                          IAVXOutput& output, bool invert) {
    ACFPtr<IAVXImage> target;
    ACFCheck(output.GetOutput(0, AVXOutputTypeID_Image, IID_IAVXImage, target.putVoid()));
    ACFPtr<IAVXImageInput> input;
    ACFCheck(context.GetInput(0, AVXInputTypeID_Image, IID_IAVXImageInput, input.putVoid()));
    ACFPtr<IAVXImage> source;
    const int32_t frameNumber = frame.GetFrameNumber();
    const int32_t field = render.GetField();
    const int32_t fieldLayout = target->GetFieldLayout();
    ACFCheck(input->GetImage(frameNumber, field, fieldLayout, source.put()));
    const uint32_t rowBytes = target->GetWidth() * 4;
    for (uint32_t row = 0; row < target->GetHeight(); ++row) {
      auto* to = static_cast<uint8_t*>(target->GetRowAddress(row, 0));
      const auto* from = static_cast<const uint8_t*>(source->GetRowAddress(row, 0));
      for (uint32_t i = 0; to && from && i < rowBytes; ++i) {
        to[i] = invert ? static_cast<uint8_t>(~from[i]) : from[i];
      }
    }
  }
};

ACFPtr<IACFComponentFactory> componentFactory(IACFUnknown* host) {
  ACFPtr<IACFComponentFactory> factory;
  ACFCheck(host->QueryInterface(IID_IACFComponentFactory, factory.putVoid()));
  ACFCheckObject(factory.get());
  return factory;
}

template <class Definition>
ACFPtr<Definition> create(IACFComponentFactory& factory, const _acfUID& component, const _acfUID& iid) {
  ACFPtr<Definition> made;
  ACFCheck(factory.CreateComponent(component, nullptr, iid, made.putVoid()));
  ACFCheckObject(made.get());
  return made;
}

ACFPtr<IAVXParameterDefinition> defineParameter(IACFComponentFactory& factory, const _acfUID& id,
                                                const acfUniChar* name, const _acfUID& type, const void* value,
                                                uint32_t size) {
  auto parameter = create<IAVXParameterDefinition>(factory, ACFCompID_ParameterDefinition, IID_IAVXParameterDefinition);
  ACFCheck(parameter->DefineParameter(id, name, name, type, 0, 0, 0, nullptr));
  ACFCheck(parameter->SetAttribute(ACFATTR_ParamDefinition_Default, type, value, size));
  return parameter;
}

ACFPtr<IAVXLayoutDefinition> defineLayout(IACFComponentFactory& factory, const _acfUID& id, const acfUniChar* name,
                                          const _acfUID* widget, IAVXParameterDefinition* parameter) {
  auto layout = create<IAVXLayoutDefinition>(factory, ACFCompID_LayoutDefinition, IID_IAVXLayoutDefinition);
  ACFCheck(layout->DefineLayout(id, name, name, widget, parameter));
  return layout;
}

void defineEffect(IACFComponentFactory& factory, IAVXEffectDefinition& effect) {
  ACFCheck(effect.DefineEffect(EffectID, ACFCompType_ImageEffect, 1, 0, ClassID, U"Test Invert"));
  ACFCheck(effect.SetAttribute(ACFATTR_Effect_Category, ACFTypeID_UnicodeString, U"Tests", ACFSize_ZeroTerminated));
  const int32_t on = 1;
  ACFCheck(effect.SetAttribute(AVXATTR_Effect_Realtime, ACFTypeID_Boolean, &on, ACFSize_Boolean));

  auto invert = defineParameter(factory, InvertParameterID, U"Invert", ACFTypeID_Boolean, &on, ACFSize_Boolean);
  auto invertBox = defineLayout(factory, InvertLayoutID, U"Invert", &ACF_WIDGET_CHECKBOX, invert.get());
  ACFCheck(effect.AddLayout(invertBox.get()));

  auto labelGroup = defineLayout(factory, LabelGroupID, U"Label", nullptr, nullptr);
  auto label =
      defineParameter(factory, LabelParameterID, U"Label", ACFTypeID_ASCIIString, "hello", ACFSize_ZeroTerminated);
  auto labelBox = defineLayout(factory, LabelLayoutID, U"Label", &ACF_WIDGET_EDITBOX, label.get());
  ACFCheck(labelGroup->AddChild(labelBox.get()));
  ACFCheck(effect.AddLayout(labelGroup.get()));

  ACFCheck(effect.AddInput(ACFLayerID_Input, U"Input", 0));
  ACFCheck(effect.AddOutput(ACFLayerID_Output, U"Output", 0));
  ACFCheck(effect.DeclareSupport(4, 1, 0));
}

} // namespace

TESTMODULE_EXPORT ACFRESULT ACFRegisterPlugin(IACFUnknown* host, IACFPluginDefinition** ppPluginDefinition) {
  if (!host || !ppPluginDefinition) {
    return ACF_E_POINTER;
  }
  *ppPluginDefinition = nullptr;
  return ACFGuard([&] {
    auto factory = componentFactory(host);
    auto plugin = create<IACFPluginDefinition>(*factory, ACFCompID_PluginDefinition, IID_IACFPluginDefinition);
    ACFCheck(plugin->DefinePlugin(PluginID, 1, 0, U"TestModule.avx", VendorID, U"Host Test Vendor", 2, 1));
    ACFCheck(plugin->SetAttribute(ACFATTR_Definition_Description, ACFTypeID_UnicodeString,
                                  U"A module for testing the reference host.", ACFSize_ZeroTerminated));
    *ppPluginDefinition = plugin.detach();
    return ACF_OK;
  });
}

TESTMODULE_EXPORT ACFRESULT ACFRegisterComponent(IACFUnknown* host, uint32_t index, IACFDefinition** ppDefinition) {
  if (!host || !ppDefinition) {
    return ACF_E_POINTER;
  }
  if (index > 0) {
    return ACF_E_INVALIDARG;
  }
  *ppDefinition = nullptr;
  return ACFGuard([&] {
    auto factory = componentFactory(host);
    auto effect = create<IAVXEffectDefinition>(*factory, ACFCompID_EffectDefinition, IID_IAVXEffectDefinition);
    defineEffect(*factory, *effect);
    *ppDefinition = effect.detach();
    return ACF_OK;
  });
}

TESTMODULE_EXPORT ACFRESULT ACFGetClassFactory(IACFUnknown* host, const _acfUID& classID, const _acfUID& iid,
                                               void** ppOut) {
  if (!host || !ppOut) {
    return ACF_E_INVALIDARG;
  }
  if (classID != ClassID) {
    return ACF_CLASS_E_CLASSNOTAVAILABLE;
  }
  return CACFClassFactory::Create(CTestEffect::ACFCreate, iid, ppOut);
}

TESTMODULE_EXPORT ACFRESULT ACFCanUnloadNow(IACFUnknown* host) {
  if (!host) {
    return ACF_E_INVALIDARG;
  }
  return CACFUnknown::GetActiveObjectCount() == 0 ? ACF_OK : ACF_E_FAIL;
}

TESTMODULE_EXPORT ACFRESULT ACFStartup() { return ACF_OK; }

#ifndef TESTMODULE_WITHOUT_SHUTDOWN
TESTMODULE_EXPORT ACFRESULT ACFShutdown() { return ACF_OK; }
#endif
