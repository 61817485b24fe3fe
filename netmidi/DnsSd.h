#pragma once

#include "netmidi/Log.h"

#include <cstdint>
#include <memory>
#include <string>

namespace netmidi {

// Advertises the session as _apple-midi._udp through the Avahi daemon and
// follows it: a daemon that starts later or restarts gets the service again,
// a name taken by another host moves to Avahi's alternative name. Without a
// daemon it logs one line and the session works by address. Avahi's events
// run on a thread of its own, stopped and joined by the destructor.
class DnsSdAdvertiser {
public:
  DnsSdAdvertiser(std::string name, std::uint16_t port, Log& log);
  ~DnsSdAdvertiser();
  DnsSdAdvertiser(const DnsSdAdvertiser&) = delete;
  DnsSdAdvertiser& operator=(const DnsSdAdvertiser&) = delete;

  struct State;

private:
  std::unique_ptr<State> state_;
};

} // namespace netmidi
