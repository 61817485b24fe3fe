// The plug-in driven directly by the tests' own host: what it describes, the
// pixels it renders at every layout, the frames it sends, its bad values, and
// a clean status for every null handle, missing property or missing suite.
#include "OfxPluginFixture.h"
#include "ChildProcess.h"
#include "PrivateJackServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

namespace {

using namespace skrivotest;
using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::HasSubstr;

// Reads every value of a property in the order it was written. A name that was not written makes
// at() throw, and a value that is not a string makes std::get throw, so either one fails the
// calling test.
std::vector<std::string> strings(const TestProperties& properties, const std::string& name) {
  std::vector<std::string> values;
  for (const PropertyValue& value : properties.values.at(name)) {
    values.push_back(std::get<std::string>(value));
  }
  return values;
}

// Takes the plug-in through a host's life: start() runs from setHost to the created instance, the
// test renders, and TearDown destroys and unloads. Members are destroyed in reverse order, so the
// effects go before the library is closed, and the server outlives the library.
class OfxPlugin : public testing::Test {
protected:
  void SetUp() override {
    // plugin_ is a member, so the binary is already open here; the variable is in place before the
    // first action is sent.
    setenv("SKRIVO_NO_UPDATE_CHECK", "1", 1);
    ASSERT_NE(plugin_.plugin, nullptr) << dlerror();
  }

  // Sets the host, loads, describes, describes in `context` and makes an
  // instance; false when any of them fails.
  bool start(TestHost& host, const std::string& context = kOfxImageEffectContextFilter, double rate = 25) {
    // The host has to be set first, since a load without one answers
    // kOfxStatErrMissingHostFeature. The chain of || below then keeps the actions in order and
    // stops at the first that fails.
    plugin_.plugin->setHost(host.host());
    TestProperties arguments = contextArguments(context);
    if (plugin_.action(kOfxActionLoad) != kOfxStatOK || plugin_.action(kOfxActionDescribe, descriptor_) != kOfxStatOK ||
        plugin_.action(kOfxImageEffectActionDescribeInContext, descriptor_, &arguments) != kOfxStatOK) {
      return false;
    }
    // Built only after both describe actions, because the instance takes its clips and parameters
    // from what they wrote to descriptor_. emplace also replaces an instance left from an earlier
    // start().
    instance_.emplace(instanceFrom(descriptor_, context, rate));
    return plugin_.action(kOfxActionCreateInstance, *instance_) == kOfxStatOK;
  }

  // The instance is destroyed before the plug-in is unloaded. A test that has destroyed it already
  // must reset instance_, or the action would be sent a second time for the same effect.
  void TearDown() override {
    if (instance_) {
      EXPECT_EQ(plugin_.action(kOfxActionDestroyInstance, *instance_), kOfxStatOK);
    }
    plugin_.action(kOfxActionUnload);
  }

  // Needs a successful start(), and the reference lasts only until instance_ is reset or replaced.
  // An undescribed name throws.
  TestClip& clip(const char* name) { return instance_->clips.at(name); }

  OfxStatus render(OfxTime time, OfxRectI window) {
    TestProperties arguments = renderArguments(time, window);
    return plugin_.action(kOfxImageEffectActionRender, *instance_, &arguments);
  }

  testservices::PrivateJackServer server_;
  LoadedPlugin plugin_{OFX_BINARY};
  TestEffect descriptor_;
  std::optional<TestEffect> instance_;
};

// Checks the binary's identity first, then what it wrote to the descriptor. The general context is
// used to start, while the list of supported contexts must hold the filter context too, in that
// order.
TEST_F(OfxPlugin, DescribesOneFilterWithTheModulesParametersInBothContexts) {
  ASSERT_NE(plugin_.setHost, nullptr);
  // The fixture takes index 0; a null answer at index 1 shows that the binary holds a single
  // plug-in.
  EXPECT_EQ(plugin_.getPlugin(1), nullptr);
  EXPECT_STREQ(plugin_.plugin->pluginApi, "OfxImageEffectPluginAPI");
  EXPECT_EQ(plugin_.plugin->apiVersion, 1);
  EXPECT_STREQ(plugin_.plugin->pluginIdentifier, "com.orvanta.SkrivoTimecode");
  TestHost host;
  ASSERT_TRUE(start(host, kOfxImageEffectContextGeneral));
  const TestProperties& effect = descriptor_.properties;
  EXPECT_EQ(effect.get<std::string>(kOfxPropLabel), "Skrivo Timecode");
  EXPECT_THAT(strings(effect, kOfxImageEffectPropSupportedContexts),
              ElementsAre(kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral));
  EXPECT_THAT(strings(effect, kOfxImageEffectPropSupportedPixelDepths),
              ElementsAre(kOfxBitDepthByte, kOfxBitDepthShort, kOfxBitDepthFloat));
  EXPECT_EQ(effect.get<std::string>(kOfxImageEffectPluginRenderThreadSafety), kOfxImageEffectRenderFullySafe);
  for (const char* name : {kOfxImageEffectSimpleSourceClipName, kOfxImageEffectOutputClipName}) {
    EXPECT_THAT(strings(descriptor_.clips.at(name).properties, kOfxImageEffectPropSupportedComponents),
                ElementsAre(kOfxImageComponentRGBA, kOfxImageComponentRGB, kOfxImageComponentAlpha));
  }
  struct Expected {
    const char* name; // also the label
    const char* scriptName;
    const char* type;
    PropertyValue byDefault;
  };
  const Expected parameters[] = {
      {"Timecode Start", "timecodeStart", kOfxParamTypeString, std::string("00:00:00:00")},
      {"Drop-Frame", "dropFrame", kOfxParamTypeBoolean, 0},
      {"Playback Time Offset", "playbackTimeOffset", kOfxParamTypeString, std::string("-00:00:02:15")},
  };
  ASSERT_EQ(descriptor_.parameters.size(), 3u);
  for (const Expected& expected : parameters) {
    const TestParameter& parameter = descriptor_.parameters.at(expected.name);
    EXPECT_EQ(parameter.type, expected.type);
    EXPECT_EQ(parameter.properties.get<std::string>(kOfxPropLabel), expected.name);
    EXPECT_EQ(parameter.properties.get<std::string>(kOfxParamPropScriptName), expected.scriptName);
    // The comparison covers the kind of value as well as the value: the boolean's default must be
    // the integer 0, so a 0.0 or a string would not match.
    EXPECT_EQ(parameter.properties.values.at(kOfxParamPropDefault).at(0), expected.byDefault);
  }
  // The generator context is not among the supported ones, so describing in it must be refused. A
  // fresh effect is used, which keeps descriptor_ as the real describe left it.
  TestProperties generator = contextArguments(kOfxImageEffectContextGenerator);
  TestEffect other;
  EXPECT_EQ(plugin_.action(kOfxImageEffectActionDescribeInContext, other, &generator), kOfxStatErrUnsupported);
}

TEST(OfxBundle, HoldsTheBinaryAndItsIconAndExportsOnlyTheEntryPoints) {
  const std::filesystem::path bundle = std::filesystem::path(OFX_PLUGIN_DIR) / "SkrivoTimecode.ofx.bundle";
  EXPECT_TRUE(std::filesystem::is_regular_file(bundle / "Contents/Resources/com.orvanta.SkrivoTimecode.png"));
  // equivalent() asks whether both paths lead to the same file, not whether their contents match,
  // so the tests that load OFX_BINARY exercise the very binary in the bundle.
  EXPECT_TRUE(std::filesystem::equivalent(bundle / "Contents/Linux-x86-64/SkrivoTimecode.ofx", OFX_BINARY));
  std::istringstream symbols(testservices::runAndRead({"nm", "-D", "--defined-only", OFX_BINARY}));
  std::set<std::string> names;
  for (std::string line; std::getline(symbols, line);) {
    // nm ends each line with the symbol's name, so the text after the last space is kept: a line
    // ending in "T OfxSetHost" gives "OfxSetHost". The set sorts the names, which is why the
    // expected ones below stand in alphabetical order.
    names.insert(line.substr(line.rfind(' ') + 1));
  }
  EXPECT_THAT(names, ElementsAre("OfxGetNumberOfPlugins", "OfxGetPlugin", "OfxSetHost"));
}

// pixelBytes is the number of components times the bytes of one: RGB in shorts takes 3 * 2 = 6,
// RGBA in floats 4 * 4 = 16. It has to agree with the two strings, since the expected image is
// built with it.
struct Layout {
  const char* components;
  const char* depth;
  std::size_t pixelBytes;
};

constexpr Layout layouts[] = {
    {kOfxImageComponentRGBA, kOfxBitDepthByte, 4},  {kOfxImageComponentRGB, kOfxBitDepthByte, 3},
    {kOfxImageComponentAlpha, kOfxBitDepthByte, 1}, {kOfxImageComponentRGBA, kOfxBitDepthShort, 8},
    {kOfxImageComponentRGB, kOfxBitDepthShort, 6},  {kOfxImageComponentAlpha, kOfxBitDepthShort, 2},
    {kOfxImageComponentRGBA, kOfxBitDepthFloat, 16}, {kOfxImageComponentRGB, kOfxBitDepthFloat, 12},
    {kOfxImageComponentAlpha, kOfxBitDepthFloat, 4},
};

// Lower edges belong to the rectangle and upper edges do not: {2, 1, 29, 17} holds (2, 1) and (28,
// 16) but not (29, 16).
bool inside(OfxRectI rect, int x, int y) { return x >= rect.x1 && x < rect.x2 && y >= rect.y1 && y < rect.y2; }

// Runs nine layouts through six arrangements on one instance. For each, the expected output is
// built pixel by pixel and compared with the whole buffer, so a write outside the window fails as
// surely as a wrong pixel inside it.
TEST_F(OfxPlugin, RendersExactlyTheWindowByteForByteAtEveryLayout) {
  TestHost host;
  ASSERT_TRUE(start(host));
  struct Arrangement {
    const char* what;
    bool sourceTopDown;
    bool outputTopDown;
    std::size_t rowStep; // 2: each image one field of an interlaced frame
    OfxRectI sourceBounds;
  };
  const Arrangement arrangements[] = {
      {"bottom up", false, false, 1, {-3, -2, 37, 21}},
      {"source top down", true, false, 1, {-3, -2, 37, 21}},
      {"output top down", false, true, 1, {-3, -2, 37, 21}},
      {"both top down", true, true, 1, {-3, -2, 37, 21}},
      {"fields", false, true, 2, {-3, -2, 37, 21}},
      // Where the source has no pixels, the window is cleared.
      {"source smaller than the window", true, false, 1, {6, 4, 20, 11}},
  };
  const OfxRectI outputBounds{0, 0, 33, 19};
  // Smaller than the output on every side, so there are pixels all round it that must keep their
  // old bytes. The smallest source, {6, 4, 20, 11}, lies within it: (6, 4) is copied, while (2, 1)
  // and (20, 11) are cleared.
  const OfxRectI window{2, 1, 29, 17};
  for (const Layout& layout : layouts) {
    for (const Arrangement& arrangement : arrangements) {
      SCOPED_TRACE(std::string(layout.components) + " " + layout.depth + ", " + arrangement.what);
      TestImage source(arrangement.sourceBounds, layout.components, layout.depth, layout.pixelBytes,
                       arrangement.sourceTopDown, 1, arrangement.rowStep);
      TestImage output(outputBounds, layout.components, layout.depth, layout.pixelBytes, arrangement.outputTopDown, 99,
                       arrangement.rowStep);
      // Kept so that the check after the render can show that the source was only read.
      const std::vector<uint8_t> sourceBefore = source.bytes;
      TestImage expected = output;
      // The copied origin still points into the buffer of output. It is moved to the same distance
      // from the start of expected's own bytes; otherwise the writes through pixel() below would
      // change output itself and leave expected as it was.
      expected.origin = expected.bytes.data() + (output.origin - output.bytes.data());
      for (int y = outputBounds.y1; y < outputBounds.y2; ++y) {
        for (int x = outputBounds.x1; x < outputBounds.x2; ++x) {
          if (!inside(window, x, y)) {
            continue;
          }
          if (inside(arrangement.sourceBounds, x, y)) {
            std::memcpy(expected.pixel(x, y), source.pixel(x, y), layout.pixelBytes);
          } else {
            std::memset(expected.pixel(x, y), 0, layout.pixelBytes);
          }
        }
      }
      clip(kOfxImageEffectSimpleSourceClipName).image = &source.properties;
      clip(kOfxImageEffectOutputClipName).image = &output.properties;
      // The host's count runs on over all renders, so only the difference counts: two, one image
      // for each clip. An image fetched and not given back would show here.
      const int releasedBefore = host.releasedImages();
      ASSERT_EQ(render(3, window), kOfxStatOK);
      EXPECT_EQ(output.bytes, expected.bytes);
      EXPECT_EQ(source.bytes, sourceBefore);
      EXPECT_EQ(host.releasedImages() - releasedBefore, 2);
    }
  }
}

// SKRIVO_LOG_FRAMES=1 puts each frame the plug-in sends on its log.
class OfxPluginFrames : public OfxPlugin {
protected:
  void SetUp() override {
    // Set before the base class runs, and so before the load action that start() sends.
    setenv("SKRIVO_LOG_FRAMES", "1", 1);
    OfxPlugin::SetUp();
  }
  void TearDown() override {
    // The environment belongs to the whole process, so a variable left set would carry over into
    // the tests that run next.
    unsetenv("SKRIVO_LOG_FRAMES");
    OfxPlugin::TearDown();
  }

  // Renders at each time, then lets the instance go, which sends what the
  // frame order still holds; what the log then says. Clips without images are
  // given small ones.
  std::string sentAt(std::initializer_list<OfxTime> times) {
    // These two live only until the return. The clips that point at them go with instance_, which
    // is reset before then, so no pointer is left dangling.
    TestImage source({0, 0, 4, 3}, kOfxImageComponentRGBA, kOfxBitDepthByte, 4, false, 1);
    TestImage output({0, 0, 4, 3}, kOfxImageComponentRGBA, kOfxBitDepthByte, 4, false, 2);
    // Only the output clip is looked at, so a test that brings its own images sets both clips
    // before calling.
    if (!clip(kOfxImageEffectOutputClipName).image) {
      clip(kOfxImageEffectSimpleSourceClipName).image = &source.properties;
      clip(kOfxImageEffectOutputClipName).image = &output.properties;
    }
    // Capturing starts after start() has run, so the text returned covers the renders and the
    // destruction, not the loading.
    testing::internal::CaptureStderr();
    for (OfxTime time : times) {
      EXPECT_EQ(render(time, {0, 0, 4, 3}), kOfxStatOK);
    }
    // Destroying has to come before the capture ends, or frames still held in order would be
    // missing from the text. The reset then keeps TearDown from destroying the instance again;
    // clip() and render() cannot be used until the next start().
    EXPECT_EQ(plugin_.action(kOfxActionDestroyInstance, *instance_), kOfxStatOK);
    instance_.reset();
    return testing::internal::GetCapturedStderr();
  }
};

TEST_F(OfxPluginFrames, TheFrameIsTheRenderTimeAtTheOutputClipsRate) {
  struct Case {
    double rate;
    const char* start;
    bool dropFrame;
    OfxTime time;
    const char* sent;
  };
  // Each offset is the frame's timecode less the default 2 seconds and 15 frames. At 25 that is 65
  // frames: frame 10 lies 55 before 01:00:00:00, which gives 00:59:57:20. At 60000/1001 it is 2 *
  // 60 + 15 = 135 frames: 3600 - 135 = 3465, which is 57 * 60 + 45 and so 00:00:57;45.
  const Case cases[] = {
      {25, "01:00:00:00", false, 10, "frame 10 sends offset 00:59:57:20 frame 01:00:00:10"},
      {24000.0 / 1001, "01:00:00:00", false, 48, "frame 48 sends offset 00:59:59:09 frame 01:00:02:00"},
      // The first frame of the second minute is ;02 in drop-frame.
      {30000.0 / 1001, "00:00:00;00", true, 1800, "frame 1800 sends offset 00:00:57;15 frame 00:01:00;02"},
      {60000.0 / 1001, "00:00:00;00", true, 3600, "frame 3600 sends offset 00:00:57;45 frame 00:01:00;04"},
      {50, "01:00:00:00", false, 50, "frame 50 sends offset 00:59:58:35 frame 01:00:01:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    TestHost host;
    ASSERT_TRUE(start(host, kOfxImageEffectContextFilter, c.rate));
    instance_->parameters.at("Timecode Start").text = c.start;
    instance_->parameters.at("Drop-Frame").on = c.dropFrame;
    EXPECT_THAT(sentAt({c.time}), HasSubstr(c.sent));
    // sentAt has destroyed the instance already. Unloading here ends this case's use of its host,
    // which goes out of scope with the iteration, before the next case sets its own.
    plugin_.action(kOfxActionUnload);
  }
}

TEST_F(OfxPluginFrames, BothFieldsOfAFrameSendItOnce) {
  TestHost host;
  ASSERT_TRUE(start(host));
  // The second field comes half a frame later, so 7 and 7.5 both belong to frame 7, and 8 and 8.5
  // to frame 8: four renders, two frames sent.
  const std::string sent = sentAt({7, 7.5, 8, 8.5});
  std::size_t frames = 0;
  for (std::size_t at = sent.find("sends offset"); at != std::string::npos; at = sent.find("sends offset", at + 1)) {
    ++frames;
  }
  EXPECT_EQ(frames, 2u) << sent;
  EXPECT_THAT(sent, HasSubstr("frame 7 sends"));
  EXPECT_THAT(sent, HasSubstr("frame 8 sends"));
}

// Crosses four faults with three kinds of host. Each run renders three times with the same bad
// value, so a fault reported at every render, rather than once, would show in both the log and the
// messages.
TEST_F(OfxPluginFrames, ABadValueIsShownAndLoggedOnceSendsNothingAndThePicturePasses) {
  struct Case {
    const char* what;
    const char* start;
    bool dropFrame;
    const char* offset;
    double rate;
    const char* fault;
  };
  // Each case breaks one thing: hour 25, frame 40 in an offset at 25 frames a second, drop-frame
  // at a rate without it, and a rate of 12.5. The other values stay good, so the fault found can
  // only come from that one.
  const Case cases[] = {
      {"start", "25:00:00:00", false, "-00:00:02:15", 25, "Timecode Start \"25:00:00:00\" is not a timecode"},
      {"offset", "00:00:00:00", false, "-00:00:02:40", 25, "Playback Time Offset \"-00:00:02:40\" is not an optional"},
      {"drop-frame", "00:00:00:00", true, "-00:00:02:15", 25, "has no drop-frame numbering"},
      {"rate", "00:00:00:00", false, "-00:00:02:15", 12.5, "frame rate 12.5 is not one a timecode counts"},
  };
  // A host with plain messages, one with persistent messages, and one with no message suite, where
  // the log alone carries the fault.
  const HostOptions hosts[] = {{}, {.persistentMessages = true}, {.messageSuite = false}};
  for (const HostOptions& options : hosts) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (options.messageSuite ? "" : ", no message suite") +
                   (options.persistentMessages ? ", persistent messages" : ""));
      TestHost host(options);
      ASSERT_TRUE(start(host, kOfxImageEffectContextFilter, c.rate));
      instance_->parameters.at("Timecode Start").text = c.start;
      instance_->parameters.at("Drop-Frame").on = c.dropFrame;
      instance_->parameters.at("Playback Time Offset").text = c.offset;
      // These images are 3 by 2 while sentAt renders a window of 4 by 3, so the window reaches
      // past them; the render must still succeed and fill the output.
      TestImage source({0, 0, 3, 2}, kOfxImageComponentRGB, kOfxBitDepthFloat, 12, false, 1);
      TestImage output({0, 0, 3, 2}, kOfxImageComponentRGB, kOfxBitDepthFloat, 12, false, 2);
      clip(kOfxImageEffectSimpleSourceClipName).image = &source.properties;
      clip(kOfxImageEffectOutputClipName).image = &output.properties;
      // Taken now because sentAt resets instance_, after which the handle can no longer be asked
      // for. It is compared only as a value, never used to reach the effect.
      void* shownOn = instance_->handle();
      const std::string logged = sentAt({0, 1, 2});
      EXPECT_EQ(output.pixels(), source.pixels());
      const std::size_t first = logged.find(c.fault);
      EXPECT_NE(first, std::string::npos) << logged;
      // Searching again from one past the first match finds any repeat; npos means that three
      // renders logged the fault once.
      EXPECT_EQ(logged.find(c.fault, first + 1), std::string::npos) << logged;
      EXPECT_THAT(logged, testing::Not(HasSubstr("sends offset")));
      const std::vector<HostMessage> messages = host.messages();
      if (options.messageSuite) {
        // An assertion that stops the test, since the lines below index the first message.
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].handle, shownOn);
        EXPECT_EQ(messages[0].type, options.persistentMessages ? "persistent OfxMessageError" : "OfxMessageError");
        EXPECT_THAT(messages[0].text, HasSubstr(c.fault));
      } else {
        EXPECT_TRUE(messages.empty());
      }
      plugin_.action(kOfxActionUnload);
    }
  }
}

// The value is changed between two renders with no instance-changed action, so the second render
// has to read the parameter anew to notice that it is good.
TEST_F(OfxPluginFrames, AValueMadeGoodClearsItsMessageAndSendsAgain) {
  TestHost host({.persistentMessages = true});
  ASSERT_TRUE(start(host));
  instance_->parameters.at("Timecode Start").text = "99";
  TestImage source({0, 0, 2, 2}, kOfxImageComponentAlpha, kOfxBitDepthByte, 1, false, 1);
  TestImage output({0, 0, 2, 2}, kOfxImageComponentAlpha, kOfxBitDepthByte, 1, false, 2);
  clip(kOfxImageEffectSimpleSourceClipName).image = &source.properties;
  clip(kOfxImageEffectOutputClipName).image = &output.properties;
  testing::internal::CaptureStderr();
  EXPECT_EQ(render(0, {0, 0, 2, 2}), kOfxStatOK);
  instance_->parameters.at("Timecode Start").text = "01:00:00:00";
  EXPECT_EQ(render(1, {0, 0, 2, 2}), kOfxStatOK);
  // Destroyed inside the capture, because frame 1 may still be held until then. Its offset is 1 -
  // 65 = -64 frames from 01:00:00:00, or 2 seconds and 14 frames back: 00:59:57:11.
  EXPECT_EQ(plugin_.action(kOfxActionDestroyInstance, *instance_), kOfxStatOK);
  instance_.reset();
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("frame 1 sends offset 00:59:57:11 frame 01:00:00:01"));
  const std::vector<HostMessage> messages = host.messages();
  // The first message is the error for "99", the second its clearing.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].type, "cleared");
}

// Sends instance-changed three times and never renders, so whatever is logged or shown comes from
// that action alone.
TEST_F(OfxPlugin, AValueIsCheckedAsItIsSetBeforeAnyRender) {
  TestHost host({.persistentMessages = true});
  ASSERT_TRUE(start(host));
  TestProperties changed;
  changed.set(kOfxPropType, {std::string(kOfxTypeParameter)});
  changed.set(kOfxPropName, {std::string("Timecode Start")});
  changed.set(kOfxPropChangeReason, {std::string(kOfxChangeUserEdited)});
  changed.set(kOfxPropTime, {12.0});
  instance_->parameters.at("Timecode Start").text = "25:00:00:00";
  testing::internal::CaptureStderr();
  EXPECT_EQ(plugin_.action(kOfxActionInstanceChanged, instance_->handle(), &changed), kOfxStatOK);
  instance_->parameters.at("Timecode Start").text = "01:00:00:00";
  EXPECT_EQ(plugin_.action(kOfxActionInstanceChanged, instance_->handle(), &changed), kOfxStatOK);
  // A host that gives no arguments: the values are checked all the same.
  EXPECT_EQ(plugin_.action(kOfxActionInstanceChanged, *instance_), kOfxStatOK);
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("Timecode Start \"25:00:00:00\" is not a timecode"));
  const std::vector<HostMessage> messages = host.messages();
  // Three actions give two messages: the error, then its clearing. The third finds the value still
  // good and has nothing to add.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].type, "persistent OfxMessageError");
  EXPECT_EQ(messages[1].type, "cleared");
}

// A host's message may wait for its main thread, which may be editing a value
// of the same instance just then: the edit must not wait for the message.
TEST_F(OfxPluginFrames, AMessageThatWaitsForTheMainThreadLetsItEditTheInstance) {
  // Both variables are declared before the host because its callback refers to them, so they must
  // outlive it.
  std::future<OfxStatus> edit;
  bool editDone = false;
  TestHost host({.duringMessage = [&] {
    // Only the first message starts an edit; a later one finds the future valid and returns at
    // once.
    if (!edit.valid()) {
      // std::launch::async puts the edit on a thread of its own while the render waits inside the
      // message. A deferred call would not run until get(), and the wait below could never find it
      // ready.
      edit = std::async(std::launch::async, [&] { return plugin_.action(kOfxActionInstanceChanged, *instance_); });
      // The limit turns a deadlock into a failure: if the edit needed something the render holds,
      // the wait would end after five seconds with editDone false, the message would return, and
      // the edit could then finish.
      editDone = edit.wait_for(5s) == std::future_status::ready;
    }
  }});
  ASSERT_TRUE(start(host));
  instance_->parameters.at("Timecode Start").text = "99";
  TestImage source({0, 0, 2, 2}, kOfxImageComponentAlpha, kOfxBitDepthByte, 1, false, 1);
  TestImage output({0, 0, 2, 2}, kOfxImageComponentAlpha, kOfxBitDepthByte, 1, false, 2);
  clip(kOfxImageEffectSimpleSourceClipName).image = &source.properties;
  clip(kOfxImageEffectOutputClipName).image = &output.properties;
  testing::internal::CaptureStderr();
  EXPECT_EQ(render(0, {0, 0, 2, 2}), kOfxStatOK);
  // Only ends the capture; the text is not looked at.
  testing::internal::GetCapturedStderr();
  // Without a message no edit was started, and calling get() on an empty future is undefined, so
  // the test stops here in that case.
  ASSERT_TRUE(edit.valid());
  EXPECT_TRUE(editDone);
  EXPECT_EQ(edit.get(), kOfxStatOK);
}

// Renders of two instances on four threads at once, each thread a window of
// its own (as a host that tiles a frame), frames out of order: every pixel
// passes, and the sanitizers see no race.
TEST_F(OfxPlugin, RendersOnSeveralThreadsAtOnce) {
  TestHost host;
  ASSERT_TRUE(start(host));
  // A second instance made from the same descriptor. TearDown knows only instance_, so this one is
  // destroyed by the test itself.
  TestEffect second = instanceFrom(descriptor_, kOfxImageEffectContextFilter, 25);
  ASSERT_EQ(plugin_.action(kOfxActionCreateInstance, second), kOfxStatOK);
  // Large enough that the copy goes in bands on the copy threads.
  const OfxRectI bounds{0, 0, 1920, 1088};
  TestImage source(bounds, kOfxImageComponentRGBA, kOfxBitDepthByte, 4, true, 1);
  TestImage output(bounds, kOfxImageComponentRGBA, kOfxBitDepthByte, 4, false, 2);
  // Both instances read and write the same two images. That is no race in the test, as the
  // threads' windows share no row.
  for (TestEffect* effect : {&*instance_, &second}) {
    effect->clips.at(kOfxImageEffectSimpleSourceClipName).image = &source.properties;
    effect->clips.at(kOfxImageEffectOutputClipName).image = &output.properties;
  }
  std::vector<std::thread> threads;
  std::atomic<int> failed{0};
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while threads run. Everything else is
    // captured by reference, which holds because all threads are joined before those variables go
    // out of scope.
    threads.emplace_back([&, t] {
      // Splits the 1088 rows into four bands of 272: 0 to 272, 272 to 544, 544 to 816 and 816 to
      // 1088. Together they cover the image, so the whole output can be compared at the end.
      const OfxRectI window{0, bounds.y2 * t / 4, bounds.x2, bounds.y2 * (t + 1) / 4};
      for (int frame = 0; frame < 6; ++frame) {
        // Steps of 7 modulo 12 mix up the times: thread 0 renders 0, 7, 2, 9, 4, 11 and thread 2
        // renders 2, 9, 4, 11, 6, 1. Both use the first instance, so it meets the same frame from
        // two threads and in no steady order.
        TestProperties arguments = renderArguments((frame * 7 + t) % 12, window);
        TestEffect& effect = t % 2 ? second : *instance_;
        // Threads add failures to an atomic count, and the main thread checks it after the joins.
        failed += plugin_.action(kOfxImageEffectActionRender, effect, &arguments) != kOfxStatOK;
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(failed, 0);
  // pixels() is compared rather than bytes, since the source is stored top down and the output
  // bottom up.
  EXPECT_EQ(output.pixels(), source.pixels());
  EXPECT_EQ(plugin_.action(kOfxActionDestroyInstance, second), kOfxStatOK);
}

TEST_F(OfxPlugin, NullHandlesAndMissingPropertiesAnswerACleanStatus) {
  TestHost host;
  ASSERT_TRUE(start(host));
  // Called through mainEntry directly, with every argument null, the action's name included.
  EXPECT_EQ(plugin_.plugin->mainEntry(nullptr, nullptr, nullptr, nullptr), kOfxStatErrBadHandle);
  EXPECT_EQ(plugin_.action("OfxActionNoSuchAction"), kOfxStatReplyDefault);
  EXPECT_EQ(plugin_.action(kOfxImageEffectActionIsIdentity, *instance_), kOfxStatReplyDefault);
  for (const char* action : {kOfxActionDescribe, kOfxImageEffectActionDescribeInContext, kOfxActionCreateInstance,
                             kOfxActionDestroyInstance, kOfxImageEffectActionRender}) {
    SCOPED_TRACE(action);
    // The arguments are good, so only the null handle can be the reason for the refusal.
    TestProperties arguments = contextArguments(kOfxImageEffectContextFilter);
    EXPECT_EQ(plugin_.action(action, nullptr, &arguments), kOfxStatErrBadHandle);
  }
  // This effect has a valid handle but was never described. Given no arguments it answers a bad
  // handle; given arguments without a context, an unknown error, as a missing property is told
  // apart from a missing set.
  TestEffect bare;
  EXPECT_EQ(plugin_.action(kOfxImageEffectActionDescribeInContext, bare), kOfxStatErrBadHandle);
  TestProperties noContext;
  EXPECT_EQ(plugin_.action(kOfxImageEffectActionDescribeInContext, bare, &noContext), kOfxStatErrUnknown);
  // An effect the plug-in never made an instance of.
  TestProperties anyRender = renderArguments(0, {0, 0, 1, 1});
  EXPECT_EQ(plugin_.action(kOfxImageEffectActionRender, bare, &anyRender), kOfxStatErrUnknown);
  // The property now exists but holds null, which is answered differently from its absence just
  // above.
  bare.properties.set(kOfxPropInstanceData, {static_cast<void*>(nullptr)});
  EXPECT_EQ(plugin_.action(kOfxImageEffectActionRender, bare, &anyRender), kOfxStatErrBadHandle);

  TestImage source({0, 0, 4, 4}, kOfxImageComponentRGBA, kOfxBitDepthFloat, 16, false, 1);
  TestImage output({0, 0, 4, 4}, kOfxImageComponentRGBA, kOfxBitDepthFloat, 16, false, 2);
  TestImage otherDepth({0, 0, 4, 4}, kOfxImageComponentRGBA, kOfxBitDepthShort, 8, false, 3);
  TestImage half({0, 0, 4, 4}, kOfxImageComponentRGBA, kOfxBitDepthHalf, 8, false, 4);
  TestImage overlapping({0, 0, 4, 4}, kOfxImageComponentRGBA, kOfxBitDepthFloat, 16, false, 5);
  // A row of four RGBA float pixels takes 4 * 16 = 64 bytes, so with 8 bytes from row to row each
  // row would run into the next ones.
  overlapping.properties.set(kOfxImagePropRowBytes, {8});
  struct Case {
    const char* what;
    const char* missingArgument;
    TestProperties* sourceImage;
    TestProperties* outputImage;
    OfxStatus status;
  };
  // The half-float case gives the same image to both clips, so the depths agree and the refusal
  // can only be for the depth itself.
  const Case cases[] = {
      {"no time", kOfxPropTime, &source.properties, &output.properties, kOfxStatErrUnknown},
      {"no render window", kOfxImageEffectPropRenderWindow, &source.properties, &output.properties, kOfxStatErrUnknown},
      {"no output image", nullptr, &source.properties, nullptr, kOfxStatFailed},
      {"another depth", nullptr, &otherDepth.properties, &output.properties, kOfxStatErrImageFormat},
      {"half floats", nullptr, &half.properties, &half.properties, kOfxStatErrImageFormat},
      {"rows that overlap", nullptr, &source.properties, &overlapping.properties, kOfxStatErrImageFormat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestProperties arguments = renderArguments(0, {0, 0, 4, 4});
    if (c.missingArgument) {
      // The argument set is built afresh for each case, so a property erased here is back for the
      // next.
      arguments.values.erase(c.missingArgument);
    }
    clip(kOfxImageEffectSimpleSourceClipName).image = c.sourceImage;
    clip(kOfxImageEffectOutputClipName).image = c.outputImage;
    EXPECT_EQ(plugin_.action(kOfxImageEffectActionRender, *instance_, &arguments), c.status);
  }
  EXPECT_EQ(plugin_.action(kOfxImageEffectActionRender, *instance_), kOfxStatErrBadHandle);

  // Without a frame rate on the output nothing is sent, and the picture still passes.
  clip(kOfxImageEffectOutputClipName).properties.values.erase(kOfxImageEffectPropFrameRate);
  clip(kOfxImageEffectSimpleSourceClipName).image = &source.properties;
  clip(kOfxImageEffectOutputClipName).image = &output.properties;
  testing::internal::CaptureStderr();
  EXPECT_EQ(render(0, {0, 0, 4, 4}), kOfxStatOK);
  EXPECT_EQ(render(1, {0, 0, 4, 4}), kOfxStatOK);
  const std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_EQ(output.pixels(), source.pixels());
  EXPECT_THAT(logged, HasSubstr("no timecode is sent"));
  // The first and the last newline being the same means that the two renders logged one line
  // between them.
  EXPECT_EQ(logged.find('\n'), logged.rfind('\n')) << logged;

  // Nor without a parameter.
  TestEffect lacking = instanceFrom(descriptor_, kOfxImageEffectContextFilter, 25);
  // Erased before the instance is made, so creating it must succeed without the parameter; only
  // the sending is given up at the render.
  lacking.parameters.erase("Drop-Frame");
  ASSERT_EQ(plugin_.action(kOfxActionCreateInstance, lacking), kOfxStatOK);
  // A new image, because output already holds the source's pixels from the renders above and would
  // match even if nothing were copied.
  TestImage lackingOutput({0, 0, 4, 4}, kOfxImageComponentRGBA, kOfxBitDepthFloat, 16, false, 6);
  lacking.clips.at(kOfxImageEffectSimpleSourceClipName).image = &source.properties;
  lacking.clips.at(kOfxImageEffectOutputClipName).image = &lackingOutput.properties;
  TestProperties arguments = renderArguments(0, {0, 0, 4, 4});
  testing::internal::CaptureStderr();
  EXPECT_EQ(plugin_.action(kOfxImageEffectActionRender, lacking, &arguments), kOfxStatOK);
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("no timecode is sent"));
  EXPECT_EQ(lackingOutput.pixels(), source.pixels());
  EXPECT_EQ(plugin_.action(kOfxActionDestroyInstance, lacking), kOfxStatOK);
}

// Sends load to one open binary three times: with no host, with a host that lacks the parameter
// suite, and with a full host. The last must succeed, so an earlier refusal may leave nothing
// behind that blocks it. No instance is made, so TearDown only unloads.
TEST_F(OfxPlugin, AHostWithoutARequiredSuiteOrWithoutAHostIsRefusedAtLoad) {
  EXPECT_EQ(plugin_.action(kOfxActionLoad), kOfxStatErrMissingHostFeature);
  // Describing after a refused load must be refused as well, not reach for suites that were never
  // fetched.
  EXPECT_EQ(plugin_.action(kOfxActionDescribe, descriptor_), kOfxStatErrMissingHostFeature);
  TestHost noParameters({.parameterSuite = false});
  plugin_.plugin->setHost(noParameters.host());
  EXPECT_EQ(plugin_.action(kOfxActionLoad), kOfxStatErrMissingHostFeature);
  // A host that sets itself through OfxSetHost rather than setHost.
  TestHost host;
  ASSERT_EQ(plugin_.setHost(host.host()), kOfxStatOK);
  EXPECT_EQ(plugin_.action(kOfxActionLoad), kOfxStatOK);
  EXPECT_EQ(plugin_.action(kOfxActionDescribe, descriptor_), kOfxStatOK);
}

} // namespace
