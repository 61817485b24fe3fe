// What the plug-in describes, read as a real host reads it. A real host's
// descriptors are property sets with a fixed list of names (HostSupport's are
// made so): a write of any other name is refused as unknown, and the plug-in
// leaves such a write out without a word, so a misspelt name would lose its
// setting in Resolve or Natron while every test against our own host passed.
// The names below are the ones the OpenFX reference lists for each set.
#include "OfxPluginFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

namespace {

using namespace skrivotest;
using NameSet = std::set<std::string>;

const NameSet effectDescriptorNames{
    "OfxImageEffectPluginPropFieldRenderTwiceAlways",
    "OfxImageEffectPluginPropGrouping",
    "OfxImageEffectPluginPropHostFrameThreading",
    "OfxImageEffectPluginPropObsolete",
    "OfxImageEffectPluginPropOverlayInteractV1",
    "OfxImageEffectPluginPropOverlayInteractV2",
    "OfxImageEffectPluginPropSingleInstance",
    "OfxImageEffectPluginRenderThreadSafety",
    "OfxImageEffectPropClipPreferencesSlaveParam",
    "OfxImageEffectPropMultipleClipDepths",
    "OfxImageEffectPropSupportedContexts",
    "OfxImageEffectPropSupportedPixelDepths",
    "OfxImageEffectPropSupportsMultiResolution",
    "OfxImageEffectPropSupportsMultipleClipPARs",
    "OfxImageEffectPropSupportsTiles",
    "OfxImageEffectPropTemporalClipAccess",
    "OfxPluginPropFilePath",
    "OfxPropLabel",
    "OfxPropLongLabel",
    "OfxPropPluginDescription",
    "OfxPropShortLabel",
    "OfxPropType",
    "OfxPropVersion",
    "OfxPropVersionLabel",
};

const NameSet clipDescriptorNames{
    "OfxImageClipPropFieldExtraction",
    "OfxImageClipPropIsMask",
    "OfxImageClipPropOptional",
    "OfxImageEffectPropSupportedComponents",
    "OfxImageEffectPropSupportsTiles",
    "OfxImageEffectPropTemporalClipAccess",
    "OfxPropLabel",
    "OfxPropLongLabel",
    "OfxPropName",
    "OfxPropShortLabel",
    "OfxPropType",
};

// Those of every parameter kind, and the string kind's own.
const NameSet parameterDescriptorNames{
    "OfxParamPropAnimates",
    "OfxParamPropCacheInvalidation",
    "OfxParamPropCanUndo",
    "OfxParamPropDataPtr",
    "OfxParamPropDefault",
    "OfxParamPropEnabled",
    "OfxParamPropEvaluateOnChange",
    "OfxParamPropHint",
    "OfxParamPropParent",
    "OfxParamPropPersistant",
    "OfxParamPropPluginMayWrite",
    "OfxParamPropScriptName",
    "OfxParamPropSecret",
    "OfxParamPropStringFilePathExists",
    "OfxParamPropStringMode",
    "OfxParamPropType",
    "OfxPropIcon",
    "OfxPropLabel",
    "OfxPropLongLabel",
    "OfxPropName",
    "OfxPropShortLabel",
    "OfxPropType",
};

// The names written to `properties` that a host's set of `known` would refuse.
NameSet refused(const TestProperties& properties, const NameSet& known) {
  NameSet names;
  for (const auto& [name, values] : properties.values) {
    if (!known.count(name)) {
      names.insert(name);
    }
  }
  return names;
}

class OfxDescription : public testing::TestWithParam<const char*> {
protected:
  void SetUp() override {
    setenv("SKRIVO_NO_UPDATE_CHECK", "1", 1);
    ASSERT_NE(plugin_.plugin, nullptr) << dlerror();
    plugin_.plugin->setHost(host_.host());
    TestProperties arguments = contextArguments(GetParam());
    ASSERT_EQ(plugin_.action(kOfxActionLoad), kOfxStatOK);
    ASSERT_EQ(plugin_.action(kOfxActionDescribe, descriptor_), kOfxStatOK);
    ASSERT_EQ(plugin_.action(kOfxImageEffectActionDescribeInContext, descriptor_, &arguments), kOfxStatOK);
  }
  void TearDown() override { plugin_.action(kOfxActionUnload); }

  // libjack, which the plug-in brings, keeps what it allocates as it loads in its own data;
  // unloaded with the plug-in, that would read as a leak. Kept loaded, as a host that
  // plays through JACK keeps it.
  void* jack_ = dlopen("libjack.so.0", RTLD_NOW | RTLD_NODELETE);
  TestHost host_;
  LoadedPlugin plugin_{OFX_BINARY};
  TestEffect descriptor_;
};

TEST_P(OfxDescription, WritesOnlyNamesAHostsDescriptorsHold) {
  EXPECT_EQ(refused(descriptor_.properties, effectDescriptorNames), NameSet{});
  ASSERT_EQ(descriptor_.clips.size(), 2u);
  for (const auto& [name, clip] : descriptor_.clips) {
    EXPECT_EQ(refused(clip.properties, clipDescriptorNames), NameSet{}) << name;
  }
  ASSERT_EQ(descriptor_.parameters.size(), 3u);
  for (const auto& [name, parameter] : descriptor_.parameters) {
    EXPECT_EQ(refused(parameter.properties, parameterDescriptorNames), NameSet{}) << name;
  }
}

// A host that renders one field at a time gives each clip's image as that
// clip asks (a clip that does not ask gets the field line-doubled to full
// height): the copy is row for row only when both ask alike.
TEST_P(OfxDescription, BothClipsTakeAFieldAlike) {
  const auto extraction = [&](const char* clip) {
    const TestProperties& properties = descriptor_.clips.at(clip).properties;
    return properties.has(kOfxImageClipPropFieldExtraction)
               ? properties.get<std::string>(kOfxImageClipPropFieldExtraction)
               : std::string("OfxFieldDoubled");
  };
  EXPECT_EQ(extraction(kOfxImageEffectSimpleSourceClipName), extraction(kOfxImageEffectOutputClipName));
}

INSTANTIATE_TEST_SUITE_P(Contexts, OfxDescription,
                         testing::Values(kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral));

} // namespace
