#pragma once

#include "ChildProcess.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace testservices {

// An avahi-daemon of the test process on a D-Bus system bus of its own (dbus-daemon with a
// configuration of ours), on the loopback interface only, so nothing it announces leaves the
// machine. While it lives, DBUS_SYSTEM_BUS_ADDRESS names the private bus in this process's
// environment, so libavahi-client here and in children started here talks to it.
// avahi-daemon keeps its pid file and socket at fixed paths (/run/avahi-daemon), so a
// machine runs one at a time: the object holds a lock file while it exists.
class PrivateAvahi {
public:
  PrivateAvahi(); // returns once the daemon is on the bus; throws when it cannot run
  ~PrivateAvahi();
  PrivateAvahi(const PrivateAvahi&) = delete;
  PrivateAvahi& operator=(const PrivateAvahi&) = delete;

  // Stops the daemon (the bus stays), and starts it again.
  void stopDaemon();
  void startDaemon();

  // The resolved services of `type` that avahi-browse -rpt lists now: "NAME;ADDRESS;PORT".
  std::vector<std::string> browse(const std::string& type) const;
  // Waits (bounded) until a service of that type and name is resolved; returns its port or 0.
  int waitForService(const std::string& type, const std::string& name,
                     std::chrono::milliseconds timeout = std::chrono::seconds(15)) const;

private:
  std::string folder_;
  int lock_ = -1;
  std::unique_ptr<ChildProcess> bus_;
  std::unique_ptr<ChildProcess> daemon_;
};

} // namespace testservices
