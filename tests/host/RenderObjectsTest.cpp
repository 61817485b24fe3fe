#include "HostTestSupport.h"

#include "acf/ACFPtr.h"
#include "host/RenderObjects.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// The test module's effect, made through its class factory, over a 3x2 scene.
struct TestEffectScene : skrivotest::LoadedTestModule {
  TestEffectScene() : scene(recorder, 3, 2) {
    void* raw = nullptr;
    if (module.entryPoints().getClassFactory(host.unknown(), testmodule::ClassID, IID_IACFClassFactory, &raw) ==
        ACF_OK) {
      auto factory = ACFPtr<IACFClassFactory>::attach(static_cast<IACFClassFactory*>(raw));
      factory->CreateInstance(host.unknown(), nullptr, IID_IAVXEffect, effect.putVoid());
    }
    scene.inputImage.fillPattern(5);
    scene.effectContext.parameter(testmodule::InvertParameterID).setBoolean(true);
  }

  host::RenderScene scene;
  ACFPtr<IAVXEffect> effect;
};

bool inverted(host::Image& output, host::Image& input, uint32_t row) {
  for (uint32_t i = 0; i < input.bytesPerRow(); ++i) {
    if (output.row(row)[i] != static_cast<uint8_t>(~input.row(row)[i])) {
      return false;
    }
  }
  return true;
}

TEST(ReferenceHostRender, DrivesAnEffectWithRealPicturesAndRecordsEveryCall) {
  TestEffectScene t;
  ASSERT_TRUE(t.effect);
  t.scene.frameContext.setFrameNumber(12);
  t.scene.renderContext.setField(1);
  t.scene.outputImage.setFieldLayout(3);
  t.scene.outputImage.setRowMissing(1);
  t.recorder.clearCalls();

  EXPECT_EQ(t.scene.render(*t.effect), ACF_OK);
  EXPECT_TRUE(inverted(t.scene.outputImage, t.scene.inputImage, 0));
  const std::vector<uint8_t> untouched(t.scene.outputImage.bytesPerRow(), 0);
  EXPECT_TRUE(std::equal(untouched.begin(), untouched.end(), t.scene.outputImage.row(1)));
  EXPECT_THAT(t.recorder.callTexts(),
              ElementsAre("effectContext.GetParameter(InvertParameterID, IID_IAVXParameter)",
                          "parameter(InvertParameterID).GetValue(ACFTypeID_Boolean, buffer, 4)",
                          "output.GetOutput(0, AVXOutputTypeID_Image, IID_IAVXImage)",
                          "effectContext.GetInput(0, AVXInputTypeID_Image, IID_IAVXImageInput)",
                          "frameContext.GetFrameNumber()", "renderContext.GetField()", "outputImage.GetFieldLayout()",
                          "input.GetImage(12, 1, 3)", "outputImage.GetWidth()", "outputImage.GetHeight()",
                          "outputImage.GetRowAddress(0, 0)", "inputImage.GetRowAddress(0, 0)",
                          "outputImage.GetHeight()", "outputImage.GetRowAddress(1, 0)",
                          "inputImage.GetRowAddress(1, 0)", "outputImage.GetHeight()"));

  t.scene.effectContext.parameter(testmodule::InvertParameterID).setBoolean(false);
  EXPECT_EQ(t.scene.render(*t.effect), ACF_OK);
  EXPECT_TRUE(std::equal(t.scene.inputImage.pixels().begin(), t.scene.inputImage.pixels().begin() + 12,
                         t.scene.outputImage.pixels().begin()));

  t.effect.reset();
  EXPECT_THAT(t.recorder.heldReferences(), IsEmpty());
  EXPECT_THAT(t.recorder.misuses(), IsEmpty());
  EXPECT_EQ(t.module.unload(t.host.unknown()), ACF_OK);
}

TEST(ReferenceHostRender, InjectedFaultsReachTheEffect) {
  struct Case {
    const char* operation;
    host::Outcome outcome;
    ACFRESULT expected;
  };
  const Case cases[] = {
      {"GetParameter", host::Outcome::fail(ACF_E_INVALIDARG), ACF_E_INVALIDARG},
      {"GetValue", host::Outcome::fail(ACF_E_FAIL), ACF_E_FAIL},
      {"GetOutput", host::Outcome::nothing(), ACF_E_POINTER},
      {"GetInput", host::Outcome::fail(ACF_E_OUTOFMEMORY), ACF_E_OUTOFMEMORY},
      {"GetImage", host::Outcome::nothing(), ACF_E_POINTER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    TestEffectScene t;
    ASSERT_TRUE(t.effect);
    t.recorder.inject({c.operation, {}, {}, 1, c.outcome});
    EXPECT_EQ(t.scene.render(*t.effect), c.expected);
    EXPECT_EQ(t.scene.outputImage.pixels(), std::vector<uint8_t>(24, 0));
    t.effect.reset();
    EXPECT_THAT(t.recorder.heldReferences(), IsEmpty());
  }
}

TEST(ReferenceHostRender, ObjectsAnswerWhatTheyWereGiven) {
  host::Recorder recorder;
  host::RenderScene scene(recorder, 2, 3);
  scene.outputImage.setSize(2, 3, 12);
  scene.format.setComponentOffsets({3, 2, 1, 0});
  scene.effectContext.setRenderMode(2);
  scene.effectContext.setRenderFlag(1);
  scene.effectContext.setFrameRate(29.97);
  host::Parameter& text = scene.effectContext.parameter(ACFLayerID_Input);
  text.setText(std::string(300, 'x'));

  EXPECT_EQ(scene.effectContext.GetRenderMode(), 2);
  EXPECT_EQ(scene.effectContext.GetRenderFlag(), 1);
  EXPECT_DOUBLE_EQ(scene.effectContext.GetFrameRate(), 29.97);
  EXPECT_EQ(scene.outputImage.GetRowAddress(2, 0), scene.outputImage.row(2));
  EXPECT_EQ(scene.outputImage.row(2) - scene.outputImage.row(0), 24);
  EXPECT_EQ(scene.outputImage.GetRowAddress(3, 0), nullptr);
  EXPECT_EQ(scene.outputImage.GetRowAddress(0, 1), nullptr);
  EXPECT_EQ(scene.format.GetComponentOffset(0), 3);
  EXPECT_EQ(scene.format.GetComponentOffset(4), -1);

  // A text longer than the buffer fills it, with no zero byte.
  char buffer[256];
  std::memset(buffer, 0, sizeof buffer);
  ACFPtr<IAVXParameter> parameter;
  ASSERT_EQ(scene.effectContext.GetParameter(ACFLayerID_Input, IID_IAVXParameter, parameter.putVoid()), ACF_OK);
  EXPECT_EQ(parameter->GetValueAt(0, ACFTypeID_ASCIIString, buffer, sizeof buffer), ACF_OK);
  EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(256, 'x'));
  EXPECT_EQ(parameter->GetValue(ACFTypeID_Boolean, buffer, 4), ACF_E_INVALIDARG);
  EXPECT_EQ(parameter->GetValue(ACFTypeID_ASCIIString, nullptr, 4), ACF_E_POINTER);
  parameter.reset();

  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(scene.effectContext.GetParameter(ACFLayerID_Output, IID_IAVXParameter, &out), ACF_E_INVALIDARG);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(scene.effectContext.GetInput(0, AVXOutputTypeID_Image, IID_IAVXImageInput, &out), ACF_E_INVALIDARG);
  EXPECT_EQ(scene.effectContext.GetInput(1, AVXInputTypeID_Image, IID_IAVXImageInput, &out), ACF_E_INVALIDARG);
  EXPECT_EQ(scene.output.GetOutput(0, AVXOutputTypeID_Image, IID_IAVXImageFormat, &out), ACF_E_NOINTERFACE);
  IAVXImageFormat* format = nullptr;
  ASSERT_EQ(scene.inputImage.GetImageFormat(&format), ACF_OK);
  EXPECT_EQ(format, static_cast<IAVXImageFormat*>(&scene.format));
  EXPECT_EQ(scene.format.referenceCount(), 1u);
  format->Release();
  EXPECT_THAT(recorder.heldReferences(), IsEmpty());
}

} // namespace
