// The frame render: when the timecode work runs and what it sends, and how the
// picture is copied.

#include "EffectFixture.h"
#include "plugin/SkrivoTC_FrameTimecode.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <set>
#include <thread>

namespace skrivotest {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

class SkrivoTCRender : public EffectFixture {
protected:
  SkrivoTCRender() {
    setParameters(scene);
    scene.inputImage.fillPattern(7);
  }

  ACFRESULT renderFrame(int32_t frame) {
    scene.frameContext.setFrameNumber(frame);
    return scene.render(*effect);
  }
  ACFRESULT endFrame() {
    return effect->EndFrame(&scene.effectContext, nullptr, nullptr, &scene.frameContext, nullptr);
  }
  // Lets the link go, so that everything posted has been sent.
  std::vector<std::string> sentAfterRelease() {
    effect.reset();
    return sentTimecodes();
  }
  bool outputUntouched() {
    const auto& pixels = scene.outputImage.pixels();
    return std::all_of(pixels.begin(), pixels.end(), [](uint8_t byte) { return byte == 0; });
  }
  bool outputCopied() { return scene.outputImage.pixels() == scene.inputImage.pixels(); }
  void clearOutput() { std::fill(scene.outputImage.pixels().begin(), scene.outputImage.pixels().end(), 0); }

  ACFPtr<IAVXEffect> effect = createEffect();
  host::RenderScene scene{recorder, 4, 6};
};

TEST_F(SkrivoTCRender, RepeatedFrameOnlyCopiesThePicture) {
  ASSERT_EQ(renderFrame(100), ACF_OK);
  ASSERT_EQ(endFrame(), ACF_OK);
  clearOutput();
  ASSERT_EQ(renderFrame(100), ACF_OK);
  EXPECT_TRUE(outputCopied());
  EXPECT_EQ(skrivo::lastFrame(), 100);
  EXPECT_EQ(skrivo::lastTC(), "00:00:03:10");
  ASSERT_EQ(endFrame(), ACF_OK);
  // The offset timecode once; the frame's own after each frame.
  EXPECT_THAT(sentAfterRelease(), ElementsAre("00000025", "00000310", "00000310"));
}

TEST_F(SkrivoTCRender, RenderModeTwoOrARenderFlagSkipTheTimecodeWork) {
  const std::pair<int32_t, int32_t> skipping[] = {{2, 0}, {0, 1}, {0, -7}};
  for (const auto& [mode, flag] : skipping) {
    scene.effectContext.setRenderMode(mode);
    scene.effectContext.setRenderFlag(flag);
    clearOutput();
    ASSERT_EQ(renderFrame(100), ACF_OK);
    EXPECT_TRUE(outputCopied());
    EXPECT_EQ(skrivo::lastFrame(), -1);
  }
  // The next allowed call for that frame does the work.
  scene.effectContext.setRenderMode(0);
  scene.effectContext.setRenderFlag(0);
  ASSERT_EQ(renderFrame(100), ACF_OK);
  EXPECT_EQ(skrivo::lastFrame(), 100);
  EXPECT_THAT(sentAfterRelease(), ElementsAre("00000025"));
}

TEST_F(SkrivoTCRender, FrameMinusOneFirstDoesNoTimecodeWork) {
  ASSERT_EQ(renderFrame(-1), ACF_OK);
  EXPECT_TRUE(outputCopied());
  ASSERT_EQ(endFrame(), ACF_OK);
  EXPECT_EQ(skrivo::lastTC(), std::nullopt);
  EXPECT_THAT(sentAfterRelease(), IsEmpty());
}

TEST_F(SkrivoTCRender, AskedInOrderOnEveryCall) {
  ASSERT_EQ(renderFrame(100), ACF_OK);
  const std::vector<std::string> texts = recorder.callTexts();
  ASSERT_GE(texts.size(), 3u);
  EXPECT_THAT(std::vector<std::string>(texts.begin(), texts.begin() + 4),
              ElementsAre("frameContext.GetFrameNumber()", "effectContext.GetRenderMode()",
                          "effectContext.GetRenderFlag()", "effectContext.GetFrameRate()"));
}

struct TimecodeCase {
  const char* what;
  std::string start;
  bool dropFrame;
  std::string offset;
  double rate;
  int32_t frame;
  std::string sent;                  // by the render, with the offset
  std::optional<std::string> ownTC;  // lastTC, sent again at the end of the frame
};

TEST_F(SkrivoTCRender, TimecodesSentForNewFrames) {
  const TimecodeCase cases[] = {
      {"the step-by-step example", "01:00:00;00", true, "-00:00:02:15", 29.97, 1000, "01:00:30;25", "01:00:33;10"},
      {"defaults", "00:00:00:00", false, "-00:00:02:15", 30, 100, "00:00:00:25", "00:00:03:10"},
      {"a start", "01:00:00:00", false, "-00:00:02:15", 30, 100, "01:00:00:25", "01:00:03:10"},
      {"an empty start", "", false, "-00:00:02:15", 30, 100, "00:00:00:25", "00:00:03:10"},
      {"a start that is not UTF-8", "\xff" "01:00:00:00", false, "-00:00:02:15", 30, 100, "00:00:00:25",
       "00:00:03:10"},
      {"an empty offset", "00:00:00:00", false, "", 30, 100, "00:00:03:10", "00:00:03:10"},
      {"an offset that is not UTF-8", "00:00:00:00", false, "-00:00:02:1\xc0", 30, 100, "00:00:03:10",
       "00:00:03:10"},
      {"a plus sign", "00:00:00:00", false, "+00:00:01:00", 30, 100, "00:00:04:10", "00:00:03:10"},
      {"no sign", "00:00:00:00", false, "00:00:01:00", 30, 100, "00:00:04:10", "00:00:03:10"},
      {"25 frames per second", "00:00:00:00", false, "", 25, 30, "00:00:01:05", "00:00:01:05"},
      {"a negative frame", "00:00:00:00", false, "-00:00:02:15", 30, -5, "23:59:57:10", std::nullopt},
  };
  for (const TimecodeCase& each : cases) {
    SCOPED_TRACE(each.what);
    setParameters(scene, each.start, each.dropFrame, each.offset, each.rate);
    effect.reset();
    skrivo::rememberFrame(-1, std::nullopt);
    midi = std::make_shared<TestMidiService>();
    tablet = midi->addDestination("Skrivo");
    skrivo::useMidiService(midi);
    effect = createEffect();
    ASSERT_EQ(renderFrame(each.frame), ACF_OK);
    EXPECT_EQ(skrivo::lastFrame(), each.frame);
    EXPECT_EQ(skrivo::lastTC(), each.ownTC);
    ASSERT_EQ(endFrame(), ACF_OK);
    std::vector<std::string> expected{digitsOf(each.sent)};
    if (each.ownTC) {
      expected.push_back(digitsOf(*each.ownTC));
    }
    EXPECT_THAT(sentAfterRelease(), ElementsAreArray(expected));
  }
}

// One effect renders on while its parameters change: every change shows in the
// next new frame's timecodes, and changing back restores the first ones.
TEST_F(SkrivoTCRender, ParametersChangedWhilePlayingTakeEffectOnTheNextFrame) {
  struct Change {
    const char* what;
    std::string start;
    bool dropFrame;
    std::string offset;
    double rate;
    std::string sent;
    std::string ownTC;
  };
  const Change changes[] = {
      {"as at first", "00:00:00:00", false, "-00:00:02:15", 30, "00:00:00:25", "00:00:03:10"},
      {"a new start", "01:00:00:00", false, "-00:00:02:15", 30, "01:00:00:25", "01:00:03:10"},
      {"a new offset", "01:00:00:00", false, "-00:00:01:00", 30, "01:00:02:10", "01:00:03:10"},
      {"the offset's sign", "01:00:00:00", false, "+00:00:01:00", 30, "01:00:04:10", "01:00:03:10"},
      {"drop-frame", "01:00:00;00", true, "+00:00:01;00", 29.97, "01:00:04;10", "01:00:03;10"},
      {"a new rate", "01:00:00:00", false, "+00:00:01:00", 25, "01:00:05:00", "01:00:04:00"},
      {"back as at first", "00:00:00:00", false, "-00:00:02:15", 30, "00:00:00:25", "00:00:03:10"},
  };
  std::vector<std::string> expected;
  for (const Change& each : changes) {
    SCOPED_TRACE(each.what);
    setParameters(scene, each.start, each.dropFrame, each.offset, each.rate);
    skrivo::rememberFrame(-1, std::nullopt); // frame 100 is a new frame again
    ASSERT_EQ(renderFrame(100), ACF_OK);
    ASSERT_EQ(endFrame(), ACF_OK);
    EXPECT_EQ(skrivo::lastTC(), each.ownTC);
    expected.push_back(digitsOf(each.sent));
    expected.push_back(digitsOf(each.ownTC));
  }
  EXPECT_THAT(sentAfterRelease(), ElementsAreArray(expected));
}

// The picture as the copy rule has it: for each pixel, the bytes that the
// format's offsets name; nothing else, and nothing at all for another format.
std::vector<uint8_t> expectedPicture(host::Image& in, uint32_t width, const std::vector<int32_t>& offsets,
                                     const std::set<uint32_t>& rows) {
  std::vector<uint8_t> expected(in.pixels().size(), 0);
  for (const uint32_t row : rows) {
    for (uint32_t x = 0; x < width; ++x) {
      for (const int32_t offset : offsets) {
        const std::size_t at = std::size_t{row} * in.bytesPerRow() + x * 4 + static_cast<std::size_t>(offset);
        expected[at] = in.pixels()[at];
      }
    }
  }
  return expected;
}

TEST_F(SkrivoTCRender, PictureFormats) {
  const struct {
    const char* what;
    int32_t kind, count;
    std::vector<int32_t> offsets;
    bool copied;
  } cases[] = {
      {"in order", 2, 4, {0, 1, 2, 3}, true},
      {"reversed", 2, 4, {3, 2, 1, 0}, true},
      {"permuted", 2, 4, {2, 0, 3, 1}, true},
      {"a byte named twice", 2, 4, {0, 0, 1, 2}, true},
      {"an offset past the pixel", 2, 4, {0, 1, 2, 4}, false},
      {"a negative offset", 2, 4, {-1, 0, 1, 2}, false},
      {"another component kind", 1, 4, {0, 1, 2, 3}, false},
      {"three components", 2, 3, {0, 1, 2}, false},
  };
  // Rows with room past the last pixel, which is never written.
  for (host::Image* image : {&scene.inputImage, &scene.outputImage}) {
    image->setSize(3, 4, 16);
  }
  scene.inputImage.fillPattern(3);
  for (const auto& each : cases) {
    SCOPED_TRACE(each.what);
    scene.format.setComponentKind(each.kind);
    scene.format.setComponentCount(each.count);
    scene.format.setComponentOffsets(each.offsets);
    clearOutput();
    ASSERT_EQ(renderFrame(-1), ACF_OK);
    const std::vector<uint8_t> expected =
        each.copied ? expectedPicture(scene.inputImage, 3, each.offsets, {0, 1, 2, 3})
                    : std::vector<uint8_t>(scene.outputImage.pixels().size(), 0);
    EXPECT_EQ(scene.outputImage.pixels(), expected);
  }
}

TEST_F(SkrivoTCRender, FieldLayoutsPlanTheRows) {
  const struct {
    int32_t layout, mode, firstField, field;
    std::set<uint32_t> rows;
    bool asksFieldMode;
  } cases[] = {
      {0, 3, 0, 0, {0, 1, 2, 3, 4, 5}, false}, {1, 0, 1, 1, {0, 2, 4}, false}, {1, 0, 1, 2, {1, 3, 5}, false},
      {2, 3, 2, 2, {0, 2, 4}, true},           {3, 3, 1, 2, {1, 3, 5}, true},  {2, 0, 1, 1, {0, 1, 2, 3, 4, 5}, true},
      {3, 1, 1, 2, {0, 1, 2, 3, 4, 5}, true},  {4, 3, 1, 2, {0, 1, 2, 3, 4, 5}, false},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE("layout " + std::to_string(each.layout) + ", mode " + std::to_string(each.mode) + ", first " +
                 std::to_string(each.firstField) + ", field " + std::to_string(each.field));
    scene.outputImage.setFieldLayout(each.layout);
    scene.outputImage.setFieldMode(each.mode);
    scene.outputImage.setFirstField(each.firstField);
    scene.renderContext.setField(each.field);
    clearOutput();
    recorder.clearCalls();
    ASSERT_EQ(renderFrame(-1), ACF_OK);
    EXPECT_EQ(scene.outputImage.pixels(), expectedPicture(scene.inputImage, 4, {0, 1, 2, 3}, each.rows));
    const auto texts = recorder.callTexts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "outputImage.GetFieldMode()"), each.asksFieldMode ? 1 : 0);
    EXPECT_EQ(std::count(texts.begin(), texts.end(),
                         "input.GetImage(-1, " + std::to_string(each.field) + ", " + std::to_string(each.layout) + ")"),
              1);
  }
}

// A picture large enough for the copy threads, one field of it, with a layout
// that leaves a byte out; the threads end with the last effect object, so the
// module may be unloaded.
TEST_F(SkrivoTCRender, LargePicturesCopyOnTheModulesThreadsUntilTheLastRelease) {
  effect.reset();
  const std::set<pid_t> before = threadsOfProcess();
  effect = createEffect();
  constexpr uint32_t width = 2047, height = 1601;
  for (host::Image* image : {&scene.inputImage, &scene.outputImage}) {
    image->setSize(width, height, width * 4 + 12);
  }
  scene.inputImage.fillPattern(9);
  scene.format.setComponentOffsets({2, 0, 0, 1});
  scene.outputImage.setFieldLayout(1);
  scene.outputImage.setFirstField(1);
  scene.renderContext.setField(2);
  ASSERT_EQ(renderFrame(-1), ACF_OK);
  std::set<uint32_t> oddRows;
  for (uint32_t row = 1; row < height; row += 2) {
    oddRows.insert(row);
  }
  EXPECT_TRUE(scene.outputImage.pixels() == expectedPicture(scene.inputImage, width, {2, 0, 0, 1}, oddRows));
  EXPECT_GT(threadsStartedSince(before), 0u);
  effect.reset();
  EXPECT_EQ(ACFCanUnloadNow(referenceHost.unknown()), ACF_OK);
  EXPECT_TRUE(threadsStartedSinceHaveEnded(before));
}

// Effect objects rendering large pictures on host threads of their own share
// the copy threads while a third host thread makes and lets go of further
// objects (ThreadSanitizer checks this case).
TEST_F(SkrivoTCRender, LargePicturesFromSeveralHostThreadsShareTheCopyThreads) {
  std::atomic<bool> done{false};
  std::thread creator([&] {
    while (!done) {
      createEffect().reset();
    }
  });
  std::vector<std::thread> hosts;
  for (const uint8_t seed : {1, 2}) {
    hosts.emplace_back([&, seed] {
      ACFPtr<IAVXEffect> own = createEffect();
      host::RenderScene large(recorder, 2047, 1601);
      setParameters(large);
      large.inputImage.fillPattern(seed);
      for (int32_t frame = 0; frame < 3; ++frame) {
        large.frameContext.setFrameNumber(frame);
        std::fill(large.outputImage.pixels().begin(), large.outputImage.pixels().end(), 0);
        EXPECT_EQ(large.render(*own), ACF_OK);
        EXPECT_TRUE(large.outputImage.pixels() == large.inputImage.pixels());
      }
    });
  }
  for (std::thread& host : hosts) {
    host.join();
  }
  done = true;
  creator.join();
}

TEST_F(SkrivoTCRender, OneRowStartingAtTheSecondCopiesNothing) {
  for (host::Image* image : {&scene.inputImage, &scene.outputImage}) {
    image->setSize(4, 1);
  }
  scene.inputImage.fillPattern(5);
  scene.outputImage.setFieldLayout(1);
  scene.outputImage.setFirstField(1);
  scene.renderContext.setField(2);
  ASSERT_EQ(renderFrame(-1), ACF_OK);
  EXPECT_TRUE(outputUntouched());
}

TEST_F(SkrivoTCRender, WidthZeroAndMissingRows) {
  for (host::Image* image : {&scene.inputImage, &scene.outputImage}) {
    image->setSize(0, 6, 16);
  }
  scene.inputImage.fillPattern(5);
  ASSERT_EQ(renderFrame(-1), ACF_OK);
  EXPECT_TRUE(outputUntouched());

  for (host::Image* image : {&scene.inputImage, &scene.outputImage}) {
    image->setSize(4, 6);
  }
  scene.inputImage.fillPattern(5);
  scene.outputImage.setRowMissing(1);
  scene.inputImage.setRowMissing(4);
  ASSERT_EQ(renderFrame(-1), ACF_OK);
  EXPECT_EQ(scene.outputImage.pixels(), expectedPicture(scene.inputImage, 4, {0, 1, 2, 3}, {0, 2, 3, 5}));
}

// The host's pictures may differ in width: only the pixels both have are copied,
// so a narrower input is never read past its rows.
TEST_F(SkrivoTCRender, PicturesOfDifferentWidthsCopyThePixelsBothHave) {
  const struct {
    uint32_t inWidth, outWidth, copied;
  } cases[] = {{2, 4, 2}, {6, 4, 4}, {0, 4, 0}};
  for (const auto& each : cases) {
    SCOPED_TRACE(each.inWidth);
    scene.inputImage.setSize(each.inWidth, 6);
    scene.outputImage.setSize(each.outWidth, 6);
    scene.inputImage.fillPattern(9);
    ASSERT_EQ(renderFrame(-1), ACF_OK);
    std::vector<uint8_t> expected(scene.outputImage.pixels().size(), 0);
    for (uint32_t row = 0; row < 6; ++row) {
      std::copy_n(scene.inputImage.pixels().begin() + row * scene.inputImage.bytesPerRow(), each.copied * 4,
                  expected.begin() + row * scene.outputImage.bytesPerRow());
    }
    EXPECT_EQ(scene.outputImage.pixels(), expected);
  }
}

// A failing host call ends the render with its code: nothing after it runs,
// what ran before stays, and every reference is given back.
TEST_F(SkrivoTCRender, EachFailingHostCallEndsTheRender) {
  const struct {
    const char* operation;
    int occurrence;
    bool remembered; // lastFrame and lastTC were set before the call
    bool sent;       // the offset timecode was posted before the call
  } cases[] = {
      {"GetParameter", 1, false, false}, {"GetValueAt", 1, false, false}, {"GetParameter", 2, false, false},
      {"GetValue", 1, false, false},     {"GetParameter", 3, true, false}, {"GetValue", 2, true, false},
      {"GetOutput", 1, true, true},      {"GetImageFormat", 1, true, true}, {"GetInput", 1, true, true},
      {"GetImage", 1, true, true},
  };
  int32_t frame = 100;
  for (const auto& each : cases) {
    for (const bool empty : {false, true}) {
      if (empty && std::string(each.operation).starts_with("GetValue")) {
        continue; // values come back in a buffer, not as an object
      }
      SCOPED_TRACE(std::string(each.operation) + " #" + std::to_string(each.occurrence) +
                   (empty ? " hands back nothing" : " fails"));
      effect.reset();
      midi = std::make_shared<TestMidiService>();
      tablet = midi->addDestination("Skrivo");
      skrivo::useMidiService(midi);
      effect = createEffect();
      recorder.clearInjections();
      if (empty) {
        recorder.handBackNothing(each.operation, each.occurrence);
      } else {
        recorder.failCall(each.operation, injectedCode, each.occurrence);
      }
      clearOutput();
      ++frame;
      EXPECT_EQ(renderFrame(frame), empty ? ACF_E_POINTER : injectedCode);
      EXPECT_TRUE(outputUntouched());
      EXPECT_EQ(skrivo::lastFrame() == frame, each.remembered);
      EXPECT_THAT(recorder.heldReferences(), ElementsAre("host: 1"));
      const std::vector<std::string> sent = sentAfterRelease();
      EXPECT_EQ(sent.size(), each.sent ? 1u : 0u);
    }
  }
}

TEST_F(SkrivoTCRender, NullArgumentsBreakThePrecondition) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(effect->Render(&scene.effectContext, nullptr, nullptr, &scene.frameContext, nullptr,
                              &scene.renderContext, nullptr),
               "SkrivoTC_Effect:230: Render: Assertion `effectContext && frameContext && renderContext && output' "
               "failed");
}

} // namespace
} // namespace skrivotest
