// The built OpenFX plug-in loaded, rendering and unloaded again and again in this process
// through ofxhost's core, as a host that opens and closes projects does: each unload takes
// every thread the plug-in started, and the binary really goes (under ASan: nothing leaks).
#include "PrivateJackServer.h"
#include "host/ofxhost/Catalog.h"
#include "host/ofxhost/Player.h"

#include <gtest/gtest.h>

#include <chrono>
#include <dlfcn.h>
#include <filesystem>
#include <thread>

namespace {

using namespace std::chrono_literals;

std::size_t threadCount() {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator()));
}

// A joined thread may still be listed for a moment after its join returned.
std::size_t threadsSettledAt(std::size_t wanted) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  std::size_t count = threadCount();
  while (count != wanted && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
    count = threadCount();
  }
  return count;
}

// One project opened and closed: the bundle loaded, an instance rendering frames on two
// threads, one ahead, then everything released and the binary unloaded.
void openRenderAndClose() {
  host::ofxhost::Host host;
  host::ofxhost::FoundPlugin found = host::ofxhost::findPlugin(host.ofxHost(), OFX_BUNDLE, std::nullopt);
  {
    host::ofxhost::Plugin plugin(host, *found.plugin, found.binary->bundle());
    host::ofxhost::InstanceSetup setup;
    setup.rate = 25;
    setup.width = 64;
    setup.height = 36;
    setup.lastFrame = 3;
    host::ofxhost::Instance instance(plugin, setup);
    host::ofxhost::PlaySettings settings;
    settings.threads = 2;
    settings.ahead = 1;
    host::ofxhost::Player player(plugin, instance, settings, [](int32_t) {});
    player.play();
  }
  found.binary.reset();
}

TEST(OfxHostLoad, LoadingAndUnloadingTheBundle200TimesWhileFramesRenderLeavesNoThread) {
  setenv("SKRIVO_NO_UPDATE_CHECK", "1", 1);
  const testservices::PrivateJackServer server;
  // A sanitizer starts a thread of its own with the first thread of the process: counted before.
  std::thread([] {}).join();
  const std::size_t threadsBefore = threadCount();
  const std::string binary = host::ofxhost::binaryOf(OFX_BUNDLE).string();
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_NO_THROW(openRenderAndClose());
    ASSERT_EQ(threadsSettledAt(threadsBefore), threadsBefore);
    void* stillLoaded = dlopen(binary.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (stillLoaded) {
      dlclose(stillLoaded);
    }
    ASSERT_EQ(stillLoaded, nullptr) << "the plug-in binary stays loaded after its unload";
  }
}

} // namespace
