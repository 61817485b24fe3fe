// ofxhost as a user runs it: a scan of the built plug-in (load, describe, unload) beside a
// running JACK server and a feed server counting requests opens no JACK client, asks the
// feed nothing and prints nothing of the plug-in's; the first render then does both. And
// the command's own errors.
#include "OfflineModule.h"
#include "PrivateJackServer.h"
#include "RunOfxHost.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <jack/jack.h>

#include <atomic>
#include <filesystem>
#include <sstream>

namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::IsEmpty;

namespace fs = std::filesystem;

using skrivotest::Finished;
using skrivotest::runOfxHost;

// Counts the clients that join the JACK server: a client of this process, with no ports.
class JackClientCounter {
public:
  JackClientCounter() {
    client_ = jack_client_open("skrivo-client-counter", JackNoStartServer, nullptr);
    if (client_) {
      jack_set_client_registration_callback(client_, counted, this);
      jack_activate(client_);
    }
  }
  ~JackClientCounter() {
    if (client_) {
      jack_client_close(client_);
    }
  }
  bool open() const { return client_ != nullptr; }
  std::size_t joined() const { return joined_.load(); }

private:
  static void counted(const char*, int registered, void* self) {
    if (registered) {
      ++static_cast<JackClientCounter*>(self)->joined_;
    }
  }

  jack_client_t* client_ = nullptr;
  std::atomic<std::size_t> joined_{0};
};

// The OpenFX bundle of the offline module copy, in a plug-in folder of its own: its binary
// is the copy's, so it reads the copy's feed.
class OfflinePluginFolder {
public:
  explicit OfflinePluginFolder(const fs::path& moduleCopy)
      : folder_(moduleCopy.parent_path() / "OFX"), bundle_(folder_ / "SkrivoTimecode.ofx.bundle") {
    fs::create_directories(bundle_ / "Contents/Linux-x86-64");
    fs::create_symlink(moduleCopy / "Contents/Linux/SkrivoTimecode.ofx",
                       bundle_ / "Contents/Linux-x86-64/SkrivoTimecode.ofx");
  }
  const fs::path& folder() const { return folder_; }
  const fs::path& bundle() const { return bundle_; }

private:
  fs::path folder_;
  fs::path bundle_;
};

// Every line the scan printed is the host's: a heading, or a property indented under one.
bool onlyTheHostsLines(const std::string& out) {
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && !line.starts_with("Bundle ") && !line.starts_with("Plug-in ") && !line.starts_with("  ")) {
      return false;
    }
  }
  return true;
}

TEST(OfxHostScan, AScanOpensNoJackClientAsksNoFeedAndPrintsNothing) {
  unsetenv("SKRIVO_NO_UPDATE_CHECK");
  skrivotest::OfflineModule& offline = skrivotest::offlineModule();
  const OfflinePluginFolder plugins(offline.bundle.path());
  setenv("OFX_PLUGIN_PATH", plugins.folder().c_str(), 1);
  const testservices::PrivateJackServer server;
  const JackClientCounter clients;
  ASSERT_TRUE(clients.open());

  const Finished scan = runOfxHost({"describe", plugins.bundle().string()});
  EXPECT_EQ(scan.status, 0) << scan.err;
  EXPECT_THAT(scan.err, IsEmpty());
  EXPECT_THAT(scan.out, HasSubstr("Plug-in com.orvanta.SkrivoTimecode version 1.0"));
  EXPECT_TRUE(onlyTheHostsLines(scan.out)) << scan.out;
  // A client would have joined, or the feed been read, long before the scan ended.
  EXPECT_EQ(clients.joined(), 0u);
  EXPECT_THAT(offline.feed.requests(), IsEmpty());

  // The first render starts both: the scan's silence is the plug-in's, not a feed or a server
  // out of its reach. The plug-in is found on OFX_PLUGIN_PATH by its identifier.
  const Finished play = runOfxHost({"play", "--plugin", "com.orvanta.SkrivoTimecode", "--frames", "0:0", "--width",
                                    "16", "--height", "9"});
  EXPECT_EQ(play.status, 0) << play.err;
  EXPECT_TRUE(offline.feed.waitForRequest("/appcast.xml", 10s));
  EXPECT_GE(clients.joined(), 1u);
}

TEST(OfxHostCommand, HelpNamesEveryCommandAndOption) {
  const Finished help = runOfxHost({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* text : {"describe [BUNDLE...]", "play [OPTIONS] [BUNDLE]", "--plugin ID", "--rate FPS",
                           "--threads N", "--ahead N", "--park", "--realtime", "--export", "--top-down",
                           "--render-window", "--without-suite NAME", "--window", "OFX_PLUGIN_PATH", "Exit status"}) {
    EXPECT_THAT(help.out, HasSubstr(text));
  }
  EXPECT_THAT(runOfxHost({"--version"}).out, HasSubstr("ofxhost " SKRIVO_VERSION));
}

// The plug-in's message suite calls, as a user of the host sees them.
TEST(OfxHostCommand, ShowsThePluginsErrorOnTheInstanceAndItsFramesSayNothingIsSent) {
  setenv("SKRIVO_NO_UPDATE_CHECK", "1", 1);
  const Finished bad = runOfxHost({"play", OFX_BUNDLE, "--frames", "0:1", "--width", "16", "--height", "9",
                                   "--start", "25:00:00:00"});
  EXPECT_EQ(bad.status, 0) << bad.err;
  EXPECT_THAT(bad.err, HasSubstr("persistent message (error): Skrivo Timecode: Timecode Start \"25:00:00:00\""));
  EXPECT_THAT(bad.out, HasSubstr("frame 1, nothing sent: the error stands\n"));
  const Finished good = runOfxHost({"play", OFX_BUNDLE, "--frames", "0:1", "--width", "16", "--height", "9",
                                    "--start", "01:00:00:00"});
  EXPECT_THAT(good.err, testing::Not(HasSubstr("persistent message")));
  EXPECT_THAT(good.out, HasSubstr("frame 1 01:00:00:01 offset 00:59:57:16\n"));
}

TEST(OfxHostCommand, FailsWithAMessageForWhatIsNoPluginOrARenderThatIsWrong) {
  const std::string source = std::getenv("SKRIVO_SOURCE_DIR");
  struct Case {
    std::vector<std::string> arguments;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {{"describe", "/nonexistent/Nothing.ofx.bundle"}, 1, "ofxhost: /nonexistent/Nothing.ofx.bundle: no such file"},
      {{"describe", source}, 1, "not a plug-in bundle"},
      {{"describe", source + "/README.md"}, 1, "cannot be loaded"},
      {{"play", OFX_BUNDLE, "--plugin", "com.example.None"}, 1, "no image effect plug-in com.example.None"},
      {{"play", OFX_BUNDLE, "--param", "Colour=red", "--frames", "0:0"}, 1, "no parameter \"Colour\""},
      {{"play", OFX_BUNDLE, "--param", "Drop-Frame=maybe", "--frames", "0:0"}, 1, "\"maybe\" is no value"},
      {{"play"}, 2, "which plug-in?"},
      {{"play", OFX_BUNDLE, "--rate", "0"}, 2, "wrong value \"0\" for --rate"},
      {{"play", OFX_BUNDLE, "--threads", "0"}, 2, "wrong value \"0\" for --threads"},
      {{"play", OFX_BUNDLE, "--render-window", "0,0,2000,10"}, 2, "--render-window must lie within the picture"},
      {{"play", OFX_BUNDLE, "--depth", "12"}, 2, "wrong value \"12\" for --depth: 8, 16 or float"},
      {{"render"}, 2, "unknown command \"render\""},
      // What the host checks of a plug-in's renders.
      {{"play", FAULTY_BUNDLE, "--plugin", "com.orvanta.test.Untouched", "--frames", "0:1", "--render-window",
        "10,20,30,40"},
       1, "frame 0: the output differs from the input at pixel (10, 20)"},
      {{"play", FAULTY_BUNDLE, "--plugin", "com.orvanta.test.WholeImage", "--frames", "0:1", "--render-window",
        "10,20,30,40"},
       1, "frame 0: the output changed outside the render window, at pixel (0, 0)"},
      {{"play", FAULTY_BUNDLE, "--plugin", "com.orvanta.test.WholeImage", "--frames", "0:1", "--top-down"}, 1,
       "frame 0: the padding after row 0 changed"},
      {{"play", FAULTY_BUNDLE, "--plugin", "com.orvanta.test.Identity", "--frames", "0:1"}, 1,
       "frame 0: the plug-in claims to be an identity, so a host would not render it"},
      {{"play", FAULTY_BUNDLE, "--plugin", "com.orvanta.test.KeepsImages", "--frames", "0:1", "--threads", "2"}, 1,
       "the plug-in kept 2 image(s) it fetched without releasing them"},
      // What the host gives a plug-in: only the components its clips take.
      {{"play", FAULTY_BUNDLE, "--plugin", "com.orvanta.test.Untouched", "--frames", "0:1", "--components", "RGB"}, 1,
       "the plug-in's clip \"Source\" takes no RGB images"},
  };
  setenv("SKRIVO_NO_UPDATE_CHECK", "1", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const Finished run = runOfxHost(c.arguments);
    EXPECT_EQ(run.status, c.status);
    EXPECT_THAT(run.err, HasSubstr(c.message));
  }
}

// An optional clip (a mask) that the user connected nothing to gives no image.
TEST(OfxHostCommand, LeavesAnOptionalClipUnconnected) {
  setenv("SKRIVO_NO_UPDATE_CHECK", "1", 1);
  const Finished run = runOfxHost({"play", FAULTY_BUNDLE, "--plugin", "com.orvanta.test.Masked", "--frames", "0:1"});
  EXPECT_EQ(run.status, 0) << run.err;
}

} // namespace
