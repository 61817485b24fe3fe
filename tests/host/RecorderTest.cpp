#include "HostTestSupport.h"

#include "host/Registration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

const std::vector<std::string> kPluginCalls = {
    "host.QueryInterface(IID_IACFComponentFactory)",
    "host.CreateComponent(ACFCompID_PluginDefinition, null, IID_IACFPluginDefinition)",
    "plugin1.DefinePlugin(PluginID, 1, 0, \"TestModule.avx\", VendorID, \"Host Test Vendor\", 2, 1)",
    "plugin1.SetAttribute(ACFATTR_Definition_Description, ACFTypeID_UnicodeString, "
    "\"A module for testing the reference host.\", 0xFFFFFFFF)",
};

const std::vector<std::string> kEffectCalls = {
    "host.QueryInterface(IID_IACFComponentFactory)",
    "host.CreateComponent(ACFCompID_EffectDefinition, null, IID_IAVXEffectDefinition)",
    "effect1.DefineEffect(EffectID, ACFCompType_ImageEffect, 1, 0, ClassID, \"Test Invert\")",
    "effect1.SetAttribute(ACFATTR_Effect_Category, ACFTypeID_UnicodeString, \"Tests\", 0xFFFFFFFF)",
    "effect1.SetAttribute(AVXATTR_Effect_Realtime, ACFTypeID_Boolean, 1, 4)",
    "host.CreateComponent(ACFCompID_ParameterDefinition, null, IID_IAVXParameterDefinition)",
    "parameter1.DefineParameter(InvertParameterID, \"Invert\", \"Invert\", ACFTypeID_Boolean, 0, 0, 0, null)",
    "parameter1.SetAttribute(ACFATTR_ParamDefinition_Default, ACFTypeID_Boolean, 1, 4)",
    "host.CreateComponent(ACFCompID_LayoutDefinition, null, IID_IAVXLayoutDefinition)",
    "layout1.DefineLayout(InvertLayoutID, \"Invert\", \"Invert\", ACF_WIDGET_CHECKBOX, parameter1)",
    "effect1.AddLayout(layout1)",
    "host.CreateComponent(ACFCompID_LayoutDefinition, null, IID_IAVXLayoutDefinition)",
    "layout2.DefineLayout(LabelGroupID, \"Label\", \"Label\", null, null)",
    "host.CreateComponent(ACFCompID_ParameterDefinition, null, IID_IAVXParameterDefinition)",
    "parameter2.DefineParameter(LabelParameterID, \"Label\", \"Label\", ACFTypeID_ASCIIString, 0, 0, 0, null)",
    "parameter2.SetAttribute(ACFATTR_ParamDefinition_Default, ACFTypeID_ASCIIString, \"hello\", 0xFFFFFFFF)",
    "host.CreateComponent(ACFCompID_LayoutDefinition, null, IID_IAVXLayoutDefinition)",
    "layout3.DefineLayout(LabelLayoutID, \"Label\", \"Label\", ACF_WIDGET_EDITBOX, parameter2)",
    "layout2.AddChild(layout3)",
    "effect1.AddLayout(layout2)",
    "effect1.AddInput(ACFLayerID_Input, \"Input\", 0)",
    "effect1.AddOutput(ACFLayerID_Output, \"Output\", 0)",
    "effect1.DeclareSupport(4, 1, 0)",
};

TEST(ReferenceHostRecorder, RecordsTheWholeRegistrationInOrder) {
  skrivotest::LoadedTestModule loaded;
  {
    const host::Registration registration = host::registerModule(loaded.module.entryPoints(), loaded.host);
    ASSERT_EQ(registration.pluginResult, ACF_OK);
    ASSERT_EQ(registration.components.size(), 2u);
    EXPECT_EQ(registration.components[0].result, ACF_OK);
    EXPECT_EQ(registration.components[1].result, ACF_E_INVALIDARG);

    std::vector<std::string> expected = kPluginCalls;
    expected.insert(expected.end(), kEffectCalls.begin(), kEffectCalls.end());
    EXPECT_EQ(loaded.recorder.callTexts(), expected);

    // What the definitions kept, as describe reads it.
    ASSERT_NE(registration.plugin, nullptr);
    EXPECT_EQ(registration.plugin->fields()->fileName, "TestModule.avx");
    const host::EffectDefinition* effect = registration.components[0].effect;
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->fields()->name, "Test Invert");
    ASSERT_EQ(effect->layouts().size(), 2u);
    const host::LayoutDefinition& group = *effect->layouts()[1];
    ASSERT_EQ(group.children().size(), 1u);
    const host::ParameterDefinition* label = group.children()[0]->fields()->parameter;
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(std::get<host::Text>(label->defaultValue()->value).utf8, "hello");
    EXPECT_EQ(effect->support().size(), 1u);

    // The host holds the two definitions handed over, and they hold their parts.
    EXPECT_THAT(loaded.recorder.heldReferences(), ElementsAre("plugin1: 1", "effect1: 1", "parameter1: 1", "layout1: 1",
                                                              "layout2: 1", "parameter2: 1", "layout3: 1"));
  }
  EXPECT_THAT(loaded.recorder.heldReferences(), IsEmpty());
  EXPECT_THAT(loaded.recorder.misuses(), IsEmpty());
  EXPECT_EQ(loaded.module.unload(loaded.host.unknown()), ACF_OK);
}

struct Fault {
  const char* name;
  host::Injection injection;
  ACFRESULT expected;
};

TEST(ReferenceHostRecorder, InjectedFaultsEndTheRegistrationWithEveryReferenceReleased) {
  using host::Outcome;
  const Fault faults[] = {
      {"no component factory", {"QueryInterface", "host", {}, 1, Outcome::fail(ACF_E_NOINTERFACE)}, ACF_E_NOINTERFACE},
      {"factory handed back empty", {"QueryInterface", "", {}, 1, Outcome::nothing()}, ACF_E_POINTER},
      {"third component fails", {"CreateComponent", "", {}, 3, Outcome::fail(ACF_E_OUTOFMEMORY)}, ACF_E_OUTOFMEMORY},
      {"a layout handed back empty", {"CreateComponent", "", {}, 4, Outcome::nothing()}, ACF_E_POINTER},
      {"the boolean attribute",
       {"SetAttribute", "", host::whenArgument(0, AVXATTR_Effect_Realtime), 1, Outcome::fail(ACF_E_INVALIDARG)},
       ACF_E_INVALIDARG},
      {"the second default", {"SetAttribute", "parameter2", {}, 1, Outcome::fail(ACF_E_FAIL)}, ACF_E_FAIL},
      {"adding the child", {"AddChild", "", {}, 1, Outcome::fail(ACF_E_UNEXPECTED)}, ACF_E_UNEXPECTED},
      {"declaring support", {"DeclareSupport", "", {}, 0, Outcome::fail(ACF_E_NOTIMPL)}, ACF_E_NOTIMPL},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    skrivotest::LoadedTestModule loaded;
    loaded.recorder.inject(fault.injection);
    IACFDefinition* definition = reinterpret_cast<IACFDefinition*>(1);
    EXPECT_EQ(loaded.module.entryPoints().registerComponent(loaded.host.unknown(), 0, &definition), fault.expected);
    EXPECT_EQ(definition, nullptr);
    EXPECT_THAT(loaded.recorder.heldReferences(), IsEmpty());
    EXPECT_THAT(loaded.recorder.misuses(), IsEmpty());
    const std::vector<host::Call> calls = loaded.recorder.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().result, fault.injection.outcome.handBackNothing ? ACF_OK : fault.expected);
  }
}

TEST(ReferenceHostRecorder, FaultsPickTheirCallByOccurrenceObjectAndArguments) {
  host::Recorder recorder;
  auto& referenceHost = recorder.make<host::ReferenceHost>("host");
  recorder.failCall("CreateComponent", ACF_E_FAIL, 2);
  recorder.handBackNothing("CreateComponent", 3);
  void* out = nullptr;
  auto create = [&] {
    return referenceHost.CreateComponent(ACFCompID_LayoutDefinition, nullptr, IID_IAVXLayoutDefinition, &out);
  };
  EXPECT_EQ(create(), ACF_OK);
  EXPECT_NE(out, nullptr);
  static_cast<IACFUnknown*>(out)->Release();
  EXPECT_EQ(create(), ACF_E_FAIL);
  EXPECT_EQ(create(), ACF_OK);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(create(), ACF_OK);
  static_cast<IACFUnknown*>(out)->Release();
  EXPECT_THAT(recorder.heldReferences(), IsEmpty());
  // The host refuses what it cannot make, faults or not.
  EXPECT_EQ(referenceHost.CreateComponent(IID_IAVXEffect, nullptr, IID_IACFUnknown, &out),
            ACF_CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(referenceHost.CreateComponent(ACFCompID_LayoutDefinition, referenceHost.unknown(), IID_IACFUnknown, &out),
            ACF_CLASS_E_NOAGGREGATION);
  EXPECT_EQ(referenceHost.CreateComponent(ACFCompID_LayoutDefinition, nullptr, IID_IAVXEffectDefinition, &out),
            ACF_E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
}

TEST(ReferenceHostRecorder, ReportsCallsThroughReleasedPointersAndExtraReleases) {
  host::Recorder recorder;
  auto& referenceHost = recorder.make<host::ReferenceHost>("host");
  IAVXLayoutDefinition* layout = nullptr;
  ASSERT_EQ(referenceHost.CreateComponent(ACFCompID_LayoutDefinition, nullptr, IID_IAVXLayoutDefinition,
                                          reinterpret_cast<void**>(&layout)),
            ACF_OK);
  EXPECT_EQ(layout->Release(), 0u);
  layout->DefineLayout(ACFLayerID_Input, U"late", U"late", nullptr, nullptr);
  EXPECT_EQ(layout->Release(), 0u);
  EXPECT_THAT(recorder.misuses(),
              ElementsAre("layout1.DefineLayout(ACFLayerID_Input, \"late\", \"late\", null, null) after the last "
                          "reference was released",
                          "layout1.Release() with no reference held"));
}

TEST(ReferenceHostRecorder, DecodesValuesAndRefusesMalformedOnes) {
  host::Recorder recorder;
  auto& referenceHost = recorder.make<host::ReferenceHost>("host");
  const int32_t flag = 1;
  const uint8_t bytes[] = {0xAB, 0x01};
  const char32_t wide[] = {U'a', 0xD800, U'\u00e9', U'\U0001F600', 0};
  EXPECT_EQ(referenceHost.SetAttribute(ACFATTR_Effect_Category, ACFTypeID_UnicodeString, wide, ACFSize_ZeroTerminated),
            ACF_OK);
  EXPECT_EQ(referenceHost.SetAttribute(ACFATTR_Effect_Category, ACFTypeID_ASCIIString, "abcdef", 3), ACF_OK);
  EXPECT_EQ(referenceHost.SetAttribute(AVXATTR_Effect_Realtime, IID_IACFValue, bytes, 2), ACF_OK);
  EXPECT_EQ(referenceHost.SetAttribute(AVXATTR_Effect_Realtime, ACFTypeID_Boolean, &flag, 2), ACF_E_INVALIDARG);
  EXPECT_EQ(referenceHost.SetAttribute(AVXATTR_Effect_Realtime, ACFTypeID_Boolean, nullptr, 4), ACF_E_POINTER);
  EXPECT_THAT(recorder.callTexts(),
              ElementsAre("host.SetAttribute(ACFATTR_Effect_Category, ACFTypeID_UnicodeString, "
                          "\"a\xEF\xBF\xBD\xC3\xA9\xF0\x9F\x98\x80\", 0xFFFFFFFF)",
                          "host.SetAttribute(ACFATTR_Effect_Category, ACFTypeID_ASCIIString, \"abc\", 3)",
                          "host.SetAttribute(AVXATTR_Effect_Realtime, IID_IACFValue, <AB 01>, 2)",
                          "host.SetAttribute(AVXATTR_Effect_Realtime, ACFTypeID_Boolean, <01 00>, 2)",
                          "host.SetAttribute(AVXATTR_Effect_Realtime, ACFTypeID_Boolean, null, 4)"));
  // A later value replaces the earlier one in place.
  ASSERT_EQ(referenceHost.attributes().size(), 2u);
  EXPECT_EQ(std::get<host::Text>(referenceHost.attributes()[0].value).utf8, "abc");
}

} // namespace
