#pragma once

// The built module bundle as the tests load it, kept on this machine. The module checks
// its feed at start-up; here the feed is a loopback server of the test's own that offers
// nothing, and the proxy settings of the process (which its children inherit) lead every
// other address to a trap, a second loopback server. The trap is checked when the test
// program ends: anything that reached for an address off this machine fails it.

#include "TestHttpServer.h"

#include <cstddef>
#include <filesystem>
#include <string>

namespace skrivotest {

// A copy of the built bundle in a folder of its own whose Info.plist names `feedAddress`
// as SUFeedURL; removed when it goes.
class BundleCopy {
public:
  explicit BundleCopy(const std::string& feedAddress);
  ~BundleCopy();
  BundleCopy(const BundleCopy&) = delete;
  BundleCopy& operator=(const BundleCopy&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path executable() const;

private:
  std::filesystem::path folder_;
  std::filesystem::path path_;
};

struct OfflineModule {
  OfflineModule();

  TestHttpServer trap;
  TestHttpServer feed;
  BundleCopy bundle{feed.address("/appcast.xml")};
  // Connections to the trap that a test made on purpose.
  std::size_t expectedAtTrap = 0;
};

// Made on first use, before any module of this process or its children is loaded.
OfflineModule& offlineModule();

} // namespace skrivotest
