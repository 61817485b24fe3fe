// The module bundle as a host finds it: its information dictionary, the names
// it exports, and loading, rendering and unloading it over a real JACK server.

#include "SceneSupport.h"
#include "JackPeers.h"
#include "OfflineModule.h"
#include "PrivateJackServer.h"
#include "host/Module.h"
#include "host/Registration.h"
#include "platform/Plist.h"
#include "plugin/SkrivoTC_Identifiers.h"

#include <gmock/gmock.h>

#include <dlfcn.h>
#include <filesystem>
#include <set>
#include <sstream>

namespace skrivotest {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

const fs::path bundle = SKRIVO_BUNDLE;
const fs::path executable = bundle / "Contents" / "Linux" / "SkrivoTC.so";

std::string stringAt(const platform::plist::Value& info, const char* key) {
  const platform::plist::Value* value = info.find(key);
  return value && value->string() ? *value->string() : "(none)";
}

// The bundle as loaded: a copy whose feed is a loopback server of this test's own.
const fs::path& loadedBundle() { return offlineModule().bundle.path(); }

// A module library stays mapped while anything in the process refers to it.
bool stillMapped() {
  void* handle = dlopen(offlineModule().bundle.executable().c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle) {
    dlclose(handle);
  }
  return handle != nullptr;
}

TEST(SkrivoTCBundle, InformationDictionaryNamesTheExecutable) {
  const auto info = platform::plist::readFile(bundle / "Contents" / "Info.plist");
  ASSERT_TRUE(info && info->dictionary());
  EXPECT_EQ(stringAt(*info, "CFBundleExecutable"), "SkrivoTC.so");
  EXPECT_EQ(stringAt(*info, "CFBundleIdentifier"), "com.orvanta.SkrivoTC");
  EXPECT_EQ(stringAt(*info, "CFBundleVersion"), SKRIVO_VERSION);
  EXPECT_EQ(stringAt(*info, "CFBundleShortVersionString"), SKRIVO_VERSION);
  EXPECT_TRUE(fs::is_regular_file(executable));
}

TEST(SkrivoTCBundle, ExportsExactlyTheSixEntryPoints) {
  std::istringstream symbols(testservices::runAndRead({"nm", "-D", "--defined-only", executable.string()}));
  std::set<std::string> names;
  for (std::string line; std::getline(symbols, line);) {
    names.insert(line.substr(line.rfind(' ') + 1));
  }
  EXPECT_THAT(names, ElementsAre("ACFCanUnloadNow", "ACFGetClassFactory", "ACFRegisterComponent",
                                 "ACFRegisterPlugin", "ACFShutdown", "ACFStartup"));
}

TEST(SkrivoTCBundle, RegistersAndUnloadsCompletely) {
  host::Recorder recorder;
  host::ReferenceHost& referenceHost = recorder.make<host::ReferenceHost>("host");
  host::Module module(loadedBundle());
  {
    const host::Registration registration = host::registerModule(module.entryPoints(), referenceHost);
    EXPECT_EQ(registration.pluginResult, ACF_OK);
    ASSERT_EQ(registration.components.size(), 3u); // 0 the effect, 1 nothing, 2 refused
    ASSERT_NE(registration.components[0].effect, nullptr);
    EXPECT_EQ(registration.components[0].effect->fields()->name, "Skrivo Timecode Plugin");
    EXPECT_EQ(registration.components[1].definition.get(), nullptr);
    EXPECT_EQ(registration.components[2].result, ACF_E_INVALIDARG);
  }
  EXPECT_EQ(module.unload(referenceHost.unknown()), ACF_OK);
  EXPECT_FALSE(stillMapped());
  EXPECT_THAT(recorder.heldReferences(), IsEmpty());
}

// The module's start-up check reads the copy's loopback feed; any other address lands at
// the trap (and goes no further).
TEST(SkrivoTCBundleOffline, TheCheckReadsTheLoopbackFeedAndAnyOtherAddressIsTrapped) {
  OfflineModule& offline = offlineModule();
  {
    host::Module module(loadedBundle());
    EXPECT_TRUE(offline.feed.waitForRequest("/appcast.xml", std::chrono::seconds(20)));
  }
  EXPECT_EQ(offline.trap.connections(), 0u);

  // Any address but the feed's own goes to the trap. This one is still on loopback, where
  // nothing listens, so even a check that slipped past the proxy would leave no machine.
  const BundleCopy other("http://127.0.0.2/appcast.xml");
  {
    host::Module module(other.path());
    EXPECT_TRUE(offline.trap.waitForRequest("http://127.0.0.2/appcast.xml", std::chrono::seconds(20)));
  }
  offline.expectedAtTrap = offline.trap.connections();
}

// A host session over the bundle, as an editor plays through it.
class BundleSession {
public:
  BundleSession() : m_Module(loadedBundle()) {}

  ACFPtr<IAVXEffect> createEffect() {
    ACFPtr<IACFClassFactory> factory;
    EXPECT_EQ(m_Module.entryPoints().getClassFactory(referenceHost.unknown(), CLSID_SkrivoTC_Effect,
                                                     IID_IACFClassFactory, factory.putVoid()),
              ACF_OK);
    ACFPtr<IAVXEffect> effect;
    EXPECT_EQ(factory->CreateInstance(referenceHost.unknown(), nullptr, IID_IAVXEffect, effect.putVoid()), ACF_OK);
    return effect;
  }
  ACFRESULT unload() { return m_Module.unload(referenceHost.unknown()); }

  host::Recorder recorder;
  host::ReferenceHost& referenceHost = recorder.make<host::ReferenceHost>("host");
  host::RenderScene scene{recorder, 64, 36};

private:
  host::Module m_Module;
};

std::vector<std::vector<uint8_t>> digitMessages(const std::string& timecode) {
  std::vector<std::vector<uint8_t>> messages;
  const std::string digits = digitsOf(timecode);
  for (std::size_t n = 0; n < digits.size(); ++n) {
    messages.push_back({0xB0, static_cast<uint8_t>(0x41 + n), static_cast<uint8_t>(digits[digits.size() - 1 - n])});
  }
  return messages;
}

const char* const linkOutput = "Unknown MIDI Client:Unknown Output Port";

std::size_t linkClients() {
  const std::vector<std::string> ports = testservices::jackPorts();
  return static_cast<std::size_t>(std::count(ports.begin(), ports.end(), linkOutput));
}

class SkrivoTCBundleJack : public ::testing::Test {
protected:
  testservices::PrivateJackServer server;
  testservices::MidiDumpPeer tablet{testservices::uniqueName("tablet")};
};

TEST_F(SkrivoTCBundleJack, StepByStepExampleReachesAJackDestination) {
  BundleSession session;
  ACFPtr<IAVXEffect> effect = session.createEffect();
  setParameters(session.scene, "01:00:00;00", true, "-00:00:02:15", 29.97);
  session.scene.frameContext.setFrameNumber(1000);
  ASSERT_EQ(session.scene.render(*effect), ACF_OK);
  EXPECT_THAT(tablet.waitForEvents(8), ElementsAre(std::vector<uint8_t>{0xB0, 0x41, 0x35},
                                                    std::vector<uint8_t>{0xB0, 0x42, 0x32},
                                                    std::vector<uint8_t>{0xB0, 0x43, 0x30},
                                                    std::vector<uint8_t>{0xB0, 0x44, 0x33},
                                                    std::vector<uint8_t>{0xB0, 0x45, 0x30},
                                                    std::vector<uint8_t>{0xB0, 0x46, 0x30},
                                                    std::vector<uint8_t>{0xB0, 0x47, 0x31},
                                                    std::vector<uint8_t>{0xB0, 0x48, 0x30}));
  ASSERT_EQ(effect->EndFrame(&session.scene.effectContext, nullptr, nullptr, &session.scene.frameContext, nullptr),
            ACF_OK);
  const auto events = tablet.waitForEvents(16);
  ASSERT_EQ(events.size(), 16u);
  EXPECT_THAT(std::vector(events.begin() + 8, events.end()), ElementsAreArray(digitMessages("01:00:33;10")));
  effect.reset();
  EXPECT_EQ(session.unload(), ACF_OK);
}

TEST_F(SkrivoTCBundleJack, EffectObjectsShareOneJackClient) {
  BundleSession session;
  ACFPtr<IAVXEffect> first = session.createEffect();
  ACFPtr<IAVXEffect> second = session.createEffect();
  EXPECT_EQ(linkClients(), 1u);
  first.reset();
  EXPECT_EQ(linkClients(), 1u);
  setParameters(session.scene);
  session.scene.frameContext.setFrameNumber(100);
  ASSERT_EQ(session.scene.render(*second), ACF_OK);
  EXPECT_THAT(tablet.waitForEvents(8), ElementsAreArray(digitMessages("00:00:00:25")));
  second.reset();
  EXPECT_EQ(linkClients(), 0u);
  EXPECT_EQ(session.unload(), ACF_OK);
}

// Each round lets go of the module while timecodes are still on their way:
// the last release ends the link's threads before the unload.
TEST_F(SkrivoTCBundleJack, LoadRenderUnloadManyTimes) {
#if defined(__SANITIZE_THREAD__)
  // Under ThreadSanitizer each load and unload of the module costs seconds: fewer rounds
  // keep the case within its time-out.
  constexpr int rounds = 40;
#else
  constexpr int rounds = 200;
#endif
  std::size_t received = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    {
      BundleSession session;
      ACFPtr<IAVXEffect> effect = session.createEffect();
      setParameters(session.scene);
      for (int32_t frame = 0; frame < 4; ++frame) {
        session.scene.frameContext.setFrameNumber(frame);
        ASSERT_EQ(session.scene.render(*effect), ACF_OK);
        ASSERT_EQ(effect->EndFrame(&session.scene.effectContext, nullptr, nullptr, &session.scene.frameContext,
                                   nullptr),
                  ACF_OK);
      }
      // The first timecode has arrived; the others may still be on their way.
      received = tablet.waitForEvents(received + 8).size();
      effect.reset();
      ASSERT_EQ(session.unload(), ACF_OK);
    }
    ASSERT_FALSE(stillMapped());
  }
  EXPECT_GE(received, std::size_t{rounds} * 8);
}

} // namespace
} // namespace skrivotest
