// Hosts that scan the frei0r folder (melt -query, GStreamer's registry, an
// editor's start-up) load the filter, initialise it and make an instance to
// read its defaults: with a JACK server up and an update feed that counts its
// requests, no JACK client appears, no request comes and nothing is printed.
// The first frame played starts both.
#include "ChildProcess.h"
#include "OfflineModule.h"
#include "PrivateJackServer.h"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Counts the JACK clients that register on the private server while it lives.
class JackClientCounter {
public:
  JackClientCounter() {
    client_ = jack_client_open(testservices::uniqueName("clients").c_str(), JackNoStartServer, nullptr);
    if (!client_ || jack_set_client_registration_callback(client_, registered, this) != 0 ||
        jack_activate(client_) != 0) {
      if (client_) {
        jack_client_close(client_);
      }
      throw std::runtime_error("cannot open the JACK client that counts clients");
    }
  }
  ~JackClientCounter() {
    jack_deactivate(client_);
    jack_client_close(client_);
  }
  JackClientCounter(const JackClientCounter&) = delete;
  JackClientCounter& operator=(const JackClientCounter&) = delete;

  int count() const { return count_.load(); }

private:
  static void registered(const char*, int registering, void* self) {
    if (registering) {
      static_cast<JackClientCounter*>(self)->count_.fetch_add(1);
    }
  }

  jack_client_t* client_ = nullptr;
  std::atomic<int> count_{0};
};

// What a host program wrote to its standard output and error together.
std::string outputOf(std::vector<std::string> argv, std::chrono::seconds limit) {
  argv.insert(argv.begin(), {"sh", "-c", "exec \"$0\" \"$@\" 2>&1"});
  return testservices::runAndRead(argv, limit);
}

class FilterScan : public testing::Test {
protected:
  void SetUp() override {
#ifdef FILTER_SANITIZED
    GTEST_SKIP() << "the hosts cannot load a filter built with a sanitizer";
#endif
    // The bundle copy's filter, found by the hosts through a folder of the test's own.
    folder_ = fs::temp_directory_path() / testservices::uniqueName("frei0r");
    fs::create_directories(folder_);
    fs::create_symlink(module_.bundle.path() / "Contents/Linux/skrivo_timecode.so", folder_ / "skrivo_timecode.so");
    setenv("FREI0R_PATH", folder_.c_str(), 1);
    // A fresh GStreamer registry over its frei0r plug-in alone: the scan a change of plug-ins
    // makes, without scanning every other plug-in of the system too.
    setenv("GST_REGISTRY", (folder_ / "gst-registry.bin").c_str(), 1);
    fs::create_directories(folder_ / "gstreamer");
    fs::create_symlink(GST_FREI0R_PLUGIN, folder_ / "gstreamer/libgstfrei0r.so");
    setenv("GST_PLUGIN_SYSTEM_PATH_1_0", (folder_ / "gstreamer").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
    unsetenv("SKRIVO_NO_UPDATE_CHECK");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  testservices::PrivateJackServer server_;
  skrivotest::OfflineModule& module_ = skrivotest::offlineModule();
  fs::path folder_;
};

TEST_F(FilterScan, ListingTheFilterStartsNothingUntilAFramePlays) {
  JackClientCounter clients;
  struct Scan {
    std::vector<std::string> argv;
    const char* lists; // what the listing shows of the filter
  };
  const Scan scans[] = {
      {{"melt", "-query", "filters"}, "frei0r.skrivo_timecode"},
      {{"melt", "-query", "filter=frei0r.skrivo_timecode"}, "Timecode Start"},
      // A fresh registry: the whole scan, then the element's defaults.
      {{"gst-inspect-1.0", "frei0r-filter-skrivo-timecode"}, "timecode-start"},
  };
  for (const Scan& scan : scans) {
    SCOPED_TRACE(scan.argv.front() + (scan.argv.size() > 1 ? " " + scan.argv[1] : ""));
    const std::string output = outputOf(scan.argv, 60s);
    EXPECT_NE(output.find(scan.lists), std::string::npos) << output;
    // The filter's own lines, and the link's when it finds no server.
    EXPECT_EQ(output.find("Skrivo Timecode: "), std::string::npos) << output;
    EXPECT_EQ(output.find("MIDI client"), std::string::npos) << output;
  }
  EXPECT_EQ(clients.count(), 0);
  EXPECT_TRUE(module_.feed.requests().empty());

  // A play of a few frames starts the link and the update check.
  const std::string played = outputOf(
      {"melt", "-quiet", "color:red", "out=4", "-attach", "frei0r.skrivo_timecode", "-consumer", "null",
                                       "terminate_on_pause=1"},
                                      60s);
  EXPECT_TRUE(module_.feed.waitForRequest("/appcast.xml", 20s)) << played;
  EXPECT_GT(clients.count(), 0) << played;
}

} // namespace
