#include "OfflineModule.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace skrivotest {
namespace {

namespace fs = std::filesystem;

const fs::path builtBundle = SKRIVO_BUNDLE;

std::string readWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string withFeed(std::string info, const std::string& feedAddress) {
  const std::size_t end = info.rfind("</dict>");
  if (end == std::string::npos) {
    throw std::runtime_error("the built bundle's Info.plist has no dictionary");
  }
  return info.insert(end, "\t<key>SUFeedURL</key>\n\t<string>" + feedAddress + "</string>\n");
}

// Every scheme curl takes a proxy for, in both spellings; loopback goes direct.
void leadOutsideAddressesTo(const std::string& proxy) {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
    setenv(name, proxy.c_str(), 1);
  }
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    setenv(name, "127.0.0.1,localhost", 1);
  }
}

OfflineModule* made = nullptr;

class TrapCheck : public testing::Environment {
public:
  void TearDown() override {
    if (made) {
      EXPECT_EQ(made->trap.connections(), made->expectedAtTrap) << "something reached for an outside address";
    }
  }
};

[[maybe_unused]] testing::Environment* const trapCheck = testing::AddGlobalTestEnvironment(new TrapCheck);

} // namespace

BundleCopy::BundleCopy(const std::string& feedAddress) {
  std::string pattern = (fs::temp_directory_path() / "skrivo-bundle-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    throw std::runtime_error("cannot make a folder for the bundle copy");
  }
  folder_ = pattern;
  path_ = folder_ / builtBundle.filename();
  fs::copy(builtBundle, path_, fs::copy_options::recursive);
  std::ofstream(path_ / "Contents/Info.plist", std::ios::binary | std::ios::trunc)
      << withFeed(readWhole(builtBundle / "Contents/Info.plist"), feedAddress);
}

BundleCopy::~BundleCopy() {
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

fs::path BundleCopy::executable() const { return path_ / "Contents/Linux" / "SkrivoTC.so"; }

OfflineModule::OfflineModule() {
  leadOutsideAddressesTo(trap.origin());
  // One item whose version is no newer than any: no alert.
  feed.serve("/appcast.xml",
             {200, "<?xml version=\"1.0\"?>\n<rss version=\"2.0\" "
                   "xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"><channel><item>"
                   "<enclosure url=\"http://127.0.0.1/none\" sparkle:version=\"0\"/></item></channel></rss>\n"});
}

OfflineModule& offlineModule() {
  // Lives to the end of the program, past the check of the trap.
  static OfflineModule instance;
  made = &instance;
  return instance;
}

} // namespace skrivotest
