// DNS-SD through a private avahi-daemon on its own D-Bus, loopback only; and the service
// without any daemon.
#include "NetmidiTestSupport.h"
#include "PrivateAvahi.h"
#include "RtpMidiPeer.h"

#include <cstdlib>

namespace skrivotest {
namespace {

constexpr const char* serviceType = "_apple-midi._udp";

TEST_F(NetmidiTest, TheSessionIsAdvertisedAndFollowsADaemonRestart) {
  testservices::PrivateAvahi avahi;
  const auto service = startService({"--name", "Skrivo Studio", "--dns-sd"});
  ASSERT_TRUE(service->waitForLog("dns-sd: advertised \"Skrivo Studio\"")) << service->log();
  EXPECT_EQ(avahi.waitForService(serviceType, "Skrivo Studio"), service->port());

  avahi.stopDaemon();
  ASSERT_TRUE(service->waitForLog("dns-sd: daemon gone")) << service->log();
  const auto from = service->logLineCount();
  avahi.startDaemon();
  ASSERT_TRUE(service->waitForLog("dns-sd: advertised \"Skrivo Studio\"", 15s, from)) << service->log();
  EXPECT_EQ(avahi.waitForService(serviceType, "Skrivo Studio"), service->port());
}

TEST_F(NetmidiTest, WithoutADaemonItSaysSoOnceAndIsReachableByAddress) {
  // A system bus that is not there: nothing of the machine's own is reached.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/skrivo-test-bus", 1);
  const auto service = startService({"--name", "Host", "--dns-sd"});
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  ASSERT_TRUE(service->waitForLog("dns-sd: no Avahi daemon")) << service->log();
  testservices::RtpMidiPeer peer("Tablet");
  peer.invite(service->port());
  EXPECT_TRUE(service->waitForLog("joined: \"Tablet\"")) << service->log();
  const auto log = service->log();
  std::size_t noDaemonLines = 0;
  for (auto at = log.find("dns-sd: no Avahi daemon"); at != std::string::npos;
       at = log.find("dns-sd: no Avahi daemon", at + 1)) {
    ++noDaemonLines;
  }
  EXPECT_EQ(noDaemonLines, 1u) << log;
}

} // namespace
} // namespace skrivotest
