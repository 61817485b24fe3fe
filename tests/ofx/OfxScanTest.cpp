// A host's scan of the plug-in (load, describe, describe in each context,
// unload) with a JACK server up and the update feed counting requests: no
// client, no request, no thread and nothing printed. The first render then
// starts both, which shows the case would see them; after the last instance
// and the unload no thread of the plug-in is left.
#include "JackPeers.h"
#include "OfflineModule.h"
#include "OfxPluginFixture.h"
#include "PrivateJackServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

namespace {

using namespace skrivotest;
using namespace std::chrono_literals;

std::size_t threadCount() {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator()));
}

// Ports of any client but the server's own.
std::size_t clientPorts() {
  const std::vector<std::string> ports = testservices::jackPorts();
  return static_cast<std::size_t>(
      std::count_if(ports.begin(), ports.end(), [](const std::string& port) { return port.rfind("system:", 0) != 0; }));
}

bool scan(const LoadedPlugin& plugin, TestHost& host) {
  plugin.plugin->setHost(host.host());
  TestEffect descriptor;
  bool described = plugin.action(kOfxActionLoad) == kOfxStatOK && plugin.action(kOfxActionDescribe, descriptor) == kOfxStatOK;
  for (const char* context : {kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral}) {
    TestProperties arguments = contextArguments(context);
    described = described && plugin.action(kOfxImageEffectActionDescribeInContext, descriptor, &arguments) == kOfxStatOK;
  }
  return described;
}

// An instance renders a frame, which starts the link and the update check,
// then goes, and the plug-in is unloaded.
void rendersAndUnloads(const LoadedPlugin& plugin, OfflineModule& offline) {
  TestEffect descriptor;
  plugin.action(kOfxActionDescribe, descriptor);
  TestProperties arguments = contextArguments(kOfxImageEffectContextFilter);
  plugin.action(kOfxImageEffectActionDescribeInContext, descriptor, &arguments);
  TestEffect instance = instanceFrom(descriptor, kOfxImageEffectContextFilter, 25);
  ASSERT_EQ(plugin.action(kOfxActionCreateInstance, instance), kOfxStatOK);
  TestImage source({0, 0, 8, 8}, kOfxImageComponentRGBA, kOfxBitDepthByte, 4, false, 1);
  TestImage output({0, 0, 8, 8}, kOfxImageComponentRGBA, kOfxBitDepthByte, 4, false, 2);
  instance.clips.at(kOfxImageEffectSimpleSourceClipName).image = &source.properties;
  instance.clips.at(kOfxImageEffectOutputClipName).image = &output.properties;
  TestProperties render = renderArguments(0, {0, 0, 8, 8});
  EXPECT_EQ(plugin.action(kOfxImageEffectActionRender, instance, &render), kOfxStatOK);
  EXPECT_TRUE(offline.feed.waitForRequest("/appcast.xml", 20s));
  EXPECT_GT(clientPorts(), 0u);
  EXPECT_EQ(plugin.action(kOfxActionDestroyInstance, instance), kOfxStatOK);
  EXPECT_EQ(plugin.action(kOfxActionUnload), kOfxStatOK);
}

TEST(OfxScan, StartsNothingAndPrintsNothingUntilTheFirstRender) {
  unsetenv("SKRIVO_NO_UPDATE_CHECK");
  OfflineModule& offline = offlineModule();
  testservices::PrivateJackServer server;
  const std::string binary = (offline.bundle.path() / "Contents/Linux/SkrivoTimecode.ofx").string();
  // A sanitizer starts a thread of its own with the first thread of the process: counted before.
  std::thread([] {}).join();
  const std::size_t threadsBefore = threadCount();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  for (int round = 0; round < 3; ++round) {
    LoadedPlugin plugin(binary.c_str());
    ASSERT_NE(plugin.plugin, nullptr);
    TestHost host;
    EXPECT_TRUE(scan(plugin, host));
    // A check started at load would have asked by now.
    EXPECT_FALSE(offline.feed.waitForRequest("/appcast.xml", 300ms));
    EXPECT_EQ(threadCount(), threadsBefore);
    EXPECT_EQ(plugin.action(kOfxActionUnload), kOfxStatOK);
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(clientPorts(), 0u);
  EXPECT_TRUE(offline.feed.requests().empty());

  {
    LoadedPlugin plugin(binary.c_str());
    TestHost host;
    ASSERT_TRUE(scan(plugin, host));
    rendersAndUnloads(plugin, offline);
  }
  // The link, the copy threads, the frame order and the update check all ended with the
  // last instance and the unload.
  EXPECT_EQ(threadCount(), threadsBefore);
}

} // namespace
