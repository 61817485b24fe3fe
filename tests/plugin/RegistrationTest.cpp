// The plug-in and effect registrations, call by call against a recording host.

#include "EffectFixture.h"
#include "EntryPoints.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <map>
#include <set>

namespace skrivotest {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Every call of ACFRegisterPlugin, in order.
const std::vector<std::string> pluginCalls = {
    "host.QueryInterface(IID_IACFDefinition)",
    "host.QueryInterface(IID_IACFComponentFactory)",
    "host.CreateComponent(ACFCompID_PluginDefinition, null, IID_IACFPluginDefinition)",
    "plugin1.DefinePlugin(AVXPluginID_Skrivo, 1, 0, \"SkrivoTC.avx\", AVXVendorID_Orvanta, "
    "\"Orvanta\", 2, 1)",
    "plugin1.SetAttribute(ACFATTR_Definition_Description, ACFTypeID_UnicodeString, "
    "\"RIdezev plugin to enable timecode sync with Skrivo for iPad.\", 0xFFFFFFFF)",
};

// Every call of ACFRegisterComponent(0), in order.
const std::vector<std::string> effectCalls = {
    "host.QueryInterface(IID_IACFComponentFactory)",
    "host.CreateComponent(ACFCompID_EffectDefinition, null, IID_IAVXEffectDefinition)",
    "effect1.DefineEffect(AVXEffectID_Skrivo, ACFCompType_ImageEffect, 1, 0, CLSID_SkrivoTC_Effect, "
    "\"Skrivo Timecode Plugin\")",
    "effect1.SetAttribute(ACFATTR_Effect_Category, ACFTypeID_UnicodeString, \"Orvanta\", 0xFFFFFFFF)",
    "effect1.SetAttribute(AVXATTR_Effect_Realtime, ACFTypeID_Boolean, 1, 4)",
    "effect1.SetAttribute(AVXATTR_Effect_DynamicEffect, ACFTypeID_Boolean, 1, 4)",
    "effect1.SetAttribute(AVXATTR_Effect_DownstreamKeyPreview, ACFTypeID_Boolean, 1, 4)",
    "effect1.SetAttribute(AVXATTR_Effect_RenderSingleThreaded, ACFTypeID_Boolean, 1, 4)",
    // Timecode Start: parameter, header, field.
    "host.CreateComponent(ACFCompID_ParameterDefinition, null, IID_IAVXParameterDefinition)",
    "parameter1.DefineParameter(PARAMETER_TCStart_GUID, \"Timecode Start\", "
    "\"The timecode start position of your sequence\", ACFTypeID_ASCIIString, 0, 0, 0, null)",
    "parameter1.SetAttribute(ACFATTR_ParamDefinition_Default, ACFTypeID_ASCIIString, "
    "\"00:00:00:00\", 0xFFFFFFFF)",
    "host.CreateComponent(ACFCompID_LayoutDefinition, null, IID_IAVXLayoutDefinition)",
    "layout1.DefineLayout(LAYOUT_TCStart_Header_GUID, \"Timecode Start\", "
    "\"The timecode start position of your sequence\", null, null)",
    "host.CreateComponent(ACFCompID_LayoutDefinition, null, IID_IAVXLayoutDefinition)",
    "layout2.DefineLayout(LAYOUT_TCStart_GUID, \"Timecode Start\", "
    "\"The timecode start position of your sequence\", ACF_WIDGET_EDITBOX, parameter1)",
    "layout1.AddChild(layout2)",
    "effect1.AddLayout(layout1)",
    // Drop-Frame: parameter, field.
    "host.CreateComponent(ACFCompID_ParameterDefinition, null, IID_IAVXParameterDefinition)",
    "parameter2.DefineParameter(PARAMETER_DropFrame_GUID, \"Drop-Frame\", "
    "\"Select whether your sequence used drop-frame timecode\", ACFTypeID_Boolean, 0, 0, 0, null)",
    "parameter2.SetAttribute(ACFATTR_ParamDefinition_Default, ACFTypeID_Boolean, 0, 4)",
    "host.CreateComponent(ACFCompID_LayoutDefinition, null, IID_IAVXLayoutDefinition)",
    "layout3.DefineLayout(LAYOUT_DropFrame_GUID, \"Drop-Frame\", "
    "\"Select whether your sequence used drop-frame timecode\", ACF_WIDGET_CHECKBOX, parameter2)",
    "effect1.AddLayout(layout3)",
    // Playback Time Offset: header, parameter, field.
    "host.CreateComponent(ACFCompID_LayoutDefinition, null, IID_IAVXLayoutDefinition)",
    "layout4.DefineLayout(LAYOUT_TimeOffset_Header_GUID, \"Playback Time Offset\", "
    "\"The frame offset to keep timecode in sync during playback\", null, null)",
    "host.CreateComponent(ACFCompID_ParameterDefinition, null, IID_IAVXParameterDefinition)",
    "parameter3.DefineParameter(PARAMETER_TimeOffset_GUID, \"Playback Time Offset\", "
    "\"The frame offset to keep timecode in sync during playback\", ACFTypeID_ASCIIString, 0, 0, 0, null)",
    "parameter3.SetAttribute(ACFATTR_ParamDefinition_Default, ACFTypeID_ASCIIString, "
    "\"-00:00:02:15\", 0xFFFFFFFF)",
    "host.CreateComponent(ACFCompID_LayoutDefinition, null, IID_IAVXLayoutDefinition)",
    "layout5.DefineLayout(LAYOUT_TimeOffset_GUID, \"Playback Time Offset\", "
    "\"The frame offset to keep timecode in sync during playback\", ACF_WIDGET_EDITBOX, parameter3)",
    "layout4.AddChild(layout5)",
    "effect1.AddLayout(layout4)",
    "effect1.AddInput(ACFLayerID_Input, \"Input\", 0)",
    "effect1.AddOutput(ACFLayerID_Output, \"Output\", 0)",
    "effect1.DeclareSupport(4, 1, 0)",
    "effect1.DeclareSupport(3, 1, 0)",
};

// Every host call whose result the registrations look at.
const std::set<std::string> testedOperations = {
    "QueryInterface", "CreateComponent", "DefinePlugin", "SetAttribute", "DefineEffect", "DefineParameter",
    "AddChild",       "AddLayout",       "AddInput",     "AddOutput",    "DeclareSupport",
};

// One registration against a host of its own.
struct RegistrationRun : EffectFixture {
  // TestBody is pure virtual in testing::Test. With this empty body the struct is a complete
  // class, so a test can create further runs as local variables, next to the fixture that
  // GoogleTest makes for it.
  void TestBody() override {}

  // The definition is kept twice: as a raw pointer for comparisons, and in pluginReference, which
  // takes over the reference handed out without adding one. After a failure plugin is null and
  // pluginReference stays empty.
  ACFRESULT registerPlugin() {
    const ACFRESULT result = ACFRegisterPlugin(referenceHost.unknown(), &plugin);
    pluginReference = ACFPtr<IACFPluginDefinition>::attach(plugin);
    return result;
  }
  ACFRESULT registerEffect() {
    const ACFRESULT result = ACFRegisterComponent(referenceHost.unknown(), 0, &effect);
    effectReference = ACFPtr<IACFDefinition>::attach(effect);
    return result;
  }
  // Once the host has let go of what it was given, nothing may be held.
  void expectEverythingReleased() {
    // Both references go first, or they would count as held themselves. The raw pointers keep
    // their old values and are good only for comparison from here on.
    pluginReference.reset();
    effectReference.reset();
    EXPECT_THAT(recorder.heldReferences(), IsEmpty());
    EXPECT_THAT(recorder.misuses(), IsEmpty());
  }

  IACFPluginDefinition* plugin = nullptr;
  IACFDefinition* effect = nullptr;
  // As members of the derived struct these are destroyed before the fixture's recorder and host,
  // so a run that ends early still gives its references back to a living host.
  ACFPtr<IACFPluginDefinition> pluginReference;
  ACFPtr<IACFDefinition> effectReference;
};

// (operation, its occurrence) for every tested call among `calls`.
std::vector<std::pair<std::string, int>> testedCallsOf(const std::vector<host::Call>& calls) {
  std::vector<std::pair<std::string, int>> tested;
  std::map<std::string, int> seen;
  for (const host::Call& call : calls) {
    // Counting is per operation name over all objects and starts at 1. In the effect registration
    // effect1 takes SetAttribute 1 to 5, so the default of parameter1 is (SetAttribute, 6).
    // failCall is given these numbers and has to count the same way.
    const int occurrence = ++seen[call.operation];
    // DefineLayout is the one recorded operation missing from the set; a fault there would not end
    // the registration, and the loops over these pairs would fail.
    if (testedOperations.count(call.operation)) {
      tested.emplace_back(call.operation, occurrence);
    }
  }
  return tested;
}

using SkrivoTCRegistration = RegistrationRun;

TEST_F(SkrivoTCRegistration, PluginDefinitionFollowsTheTable) {
  ASSERT_EQ(registerPlugin(), ACF_OK);
  EXPECT_THAT(recorder.callTexts(), ElementsAreArray(pluginCalls));
  EXPECT_NE(recorder.find<host::PluginDefinition>(plugin), nullptr);
  // What the two QueryInterface calls handed out must have been given back by now; the one
  // reference left is the caller's.
  EXPECT_THAT(recorder.heldReferences(), ElementsAreArray({"plugin1: 1"}));
  expectEverythingReleased();
}

TEST_F(SkrivoTCRegistration, EffectDefinitionFollowsTheTable) {
  ASSERT_EQ(registerEffect(), ACF_OK);
  EXPECT_THAT(recorder.callTexts(), ElementsAreArray(effectCalls));
  const host::EffectDefinition* definition = recorder.find<host::EffectDefinition>(effect);
  ASSERT_NE(definition, nullptr);
  // The three top-level layouts in panel order, the groups holding their fields.
  ASSERT_EQ(definition->layouts().size(), 3u);
  // Labels number the layouts in order of creation. layout2 and layout5 are missing here because
  // AddChild put them into layout1 and layout4, and only AddLayout makes a layout top-level.
  EXPECT_EQ(definition->layouts()[0]->label(), "layout1");
  EXPECT_EQ(definition->layouts()[1]->label(), "layout3");
  EXPECT_EQ(definition->layouts()[2]->label(), "layout4");
  expectEverythingReleased();
}

TEST_F(SkrivoTCRegistration, ComponentIndexOneGivesNoDefinitionAndTwoIsRefused) {
  EXPECT_EQ(ACFRegisterComponent(referenceHost.unknown(), 1, &effect), ACF_OK);
  EXPECT_EQ(effect, nullptr);
  // For index 1 the factory is still fetched, so an index without a component costs this one call,
  // and the factory's reference must be given back.
  EXPECT_THAT(recorder.callTexts(), ElementsAreArray({"host.QueryInterface(IID_IACFComponentFactory)"}));

  // A marker that is never dereferenced. With null in the variable, a call that writes null and a
  // call that leaves it alone would look the same; index 2 has to leave it alone.
  auto* untouched = reinterpret_cast<IACFDefinition*>(0x1234);
  effect = untouched;
  EXPECT_EQ(ACFRegisterComponent(referenceHost.unknown(), 2, &effect), ACF_E_INVALIDARG);
  EXPECT_EQ(effect, untouched);
  effect = nullptr;
  expectEverythingReleased();
}

// Each call has one null argument, and the empty record at the end shows that the arguments are
// checked before the host is asked anything.
TEST_F(SkrivoTCRegistration, NullArgumentsArePointerErrors) {
  EXPECT_EQ(ACFRegisterPlugin(nullptr, &plugin), ACF_E_POINTER);
  EXPECT_EQ(ACFRegisterPlugin(referenceHost.unknown(), nullptr), ACF_E_POINTER);
  EXPECT_EQ(ACFRegisterComponent(nullptr, 0, &effect), ACF_E_POINTER);
  EXPECT_EQ(ACFRegisterComponent(referenceHost.unknown(), 0, nullptr), ACF_E_POINTER);
  EXPECT_THAT(recorder.callTexts(), IsEmpty());
}

TEST_F(SkrivoTCRegistration, HostWithoutDefinitionInterfaceIsRefused) {
  recorder.inject({"QueryInterface", "host",
                   [](const host::Call& call) { return call.arguments.at(0) == host::Argument{IID_IACFDefinition}; },
                   1, host::Outcome::fail(ACF_E_NOINTERFACE)});
  EXPECT_EQ(registerPlugin(), ACF_E_NOINTERFACE);
  EXPECT_EQ(plugin, nullptr);
  // The refused query is still recorded, but the factory query that follows it in pluginCalls is
  // not made.
  EXPECT_THAT(recorder.callTexts(), ElementsAreArray({pluginCalls[0]}));
  expectEverythingReleased();
}

// A fault at each tested call ends the registration with its code, leaves
// out empty and releases every reference taken so far.
TEST_F(SkrivoTCRegistration, EachTestedCallThatFailsEndsRegistrationWithItsCode) {
  // One undisturbed run of both registrations provides the list of calls to break. Both must
  // succeed, or the record would be shorter than the two tables and the split below would be
  // wrong.
  ASSERT_EQ(registerPlugin(), ACF_OK);
  ASSERT_EQ(registerEffect(), ACF_OK);
  const std::vector<host::Call> calls = recorder.calls();
  // Both registrations share one record: the plug-in's 5 calls, then the effect's 36. Splitting
  // before counting makes occurrences start at 1 in each part. The effect's QueryInterface is the
  // third in the whole record but number 1 in a run of its own.
  const std::vector<host::Call> pluginPart(calls.begin(), calls.begin() + pluginCalls.size());
  const std::vector<host::Call> effectPart(calls.begin() + pluginCalls.size(), calls.end());

  for (const auto& [operation, occurrence] : testedCallsOf(pluginPart)) {
    SCOPED_TRACE("ACFRegisterPlugin, " + operation + " #" + std::to_string(occurrence));
    // A fresh run per fault keeps injections and references apart. GoogleTest calls SetUp and
    // TearDown only on the fixture it made, so this run has just what its constructors set up.
    RegistrationRun run;
    run.recorder.failCall(operation, injectedCode, occurrence);
    EXPECT_EQ(run.registerPlugin(), injectedCode);
    EXPECT_EQ(run.plugin, nullptr);
    run.expectEverythingReleased();
  }
  for (const auto& [operation, occurrence] : testedCallsOf(effectPart)) {
    SCOPED_TRACE("ACFRegisterComponent, " + operation + " #" + std::to_string(occurrence));
    RegistrationRun run;
    run.recorder.failCall(operation, injectedCode, occurrence);
    EXPECT_EQ(run.registerEffect(), injectedCode);
    EXPECT_EQ(run.effect, nullptr);
    run.expectEverythingReleased();
  }
  expectEverythingReleased();
}

TEST_F(SkrivoTCRegistration, DefineLayoutFailuresAreNotLookedAt) {
  recorder.inject({"DefineLayout", "", {}, 0, host::Outcome::fail(injectedCode)});
  EXPECT_EQ(registerEffect(), ACF_OK);
  EXPECT_EQ(recorder.callTexts().size(), effectCalls.size());
  expectEverythingReleased();
}

// Here CreateComponent hands back no object instead of reporting an error, and the registration
// has to turn that into ACF_E_POINTER itself. The effect gets its own run, so its calls do not mix
// with the plug-in's.
TEST_F(SkrivoTCRegistration, PluginOrEffectDefinitionCreatedEmptyIsAPointerError) {
  recorder.handBackNothing("CreateComponent");
  EXPECT_EQ(registerPlugin(), ACF_E_POINTER);
  RegistrationRun run;
  run.recorder.handBackNothing("CreateComponent");
  EXPECT_EQ(run.registerEffect(), ACF_E_POINTER);
  run.expectEverythingReleased();
  expectEverythingReleased();
}

// CreateComponent occurrences of the effect registration, after the effect itself.
struct EmptyComponentCase {
  const char* what;
  // Counted from 1: 2 is parameter1, 3 and 4 are layout1 and layout2, 5 is parameter2, 6 and 7 are
  // layout3 and layout4.
  int occurrence;
  std::vector<std::string> skippedOrChanged; // calls that differ from the full sequence
  std::vector<std::string> expectedInstead;
  bool endsWithPointerError;
};

// A missing parameter loses only its own calls and its link to the field. A missing group header
// ends the registration with ACF_E_POINTER. A missing Drop-Frame field goes to AddLayout as null,
// and the host decides.
TEST_F(SkrivoTCRegistration, ParameterOrLayoutCreatedEmptyIsSkippedOrRefused) {
  // effectCalls[9] and [10] define parameter1 and its default, [14] links layout2 to it. The
  // indices count from 0 into the table, so a call inserted further up shifts them.
  const EmptyComponentCase cases[] = {
      {"Timecode Start parameter",
       2,
       {effectCalls[9], effectCalls[10], effectCalls[14]},
       {"layout2.DefineLayout(LAYOUT_TCStart_GUID, \"Timecode Start\", "
        "\"The timecode start position of your sequence\", ACF_WIDGET_EDITBOX, null)"},
       false},
      {"Timecode Start header", 3, {}, {}, true},
      {"Drop-Frame field", 6, {}, {"effect1.AddLayout(null)"}, false},
      {"Playback Time Offset header", 7, {}, {}, true},
  };
  for (const EmptyComponentCase& each : cases) {
    SCOPED_TRACE(each.what);
    RegistrationRun run;
    run.recorder.handBackNothing("CreateComponent", each.occurrence);
    const ACFRESULT result = run.registerEffect();
    const std::vector<std::string> texts = run.recorder.callTexts();
    if (each.endsWithPointerError) {
      EXPECT_EQ(result, ACF_E_POINTER);
      EXPECT_EQ(run.effect, nullptr);
    } else {
      for (const std::string& skipped : each.skippedOrChanged) {
        EXPECT_EQ(std::count(texts.begin(), texts.end(), skipped), 0) << skipped;
      }
      for (const std::string& instead : each.expectedInstead) {
        EXPECT_EQ(std::count(texts.begin(), texts.end(), instead), 1) << instead;
      }
      // The host's answer to a null layout decides; a null parameter is fine.
      const std::optional<ACFRESULT> nullLayoutAnswer = [&]() -> std::optional<ACFRESULT> {
        for (const host::Call& call : run.recorder.calls()) {
          if (call.operation == "AddLayout" && call.arguments.at(0) == host::Argument{}) {
            return call.result;
          }
        }
        return ACF_OK;
      }();
      EXPECT_EQ(result, nullLayoutAnswer.value_or(ACF_E_UNEXPECTED));
    }
    run.expectEverythingReleased();
  }
}

} // namespace
} // namespace skrivotest
