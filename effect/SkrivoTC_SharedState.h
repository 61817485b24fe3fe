#pragma once

// Process-wide state of the effect, shared by every effect object and reached
// from several host threads, so each value is guarded: the last frame handled,
// and the tablet link that the objects' leases hold.

#include "effect/SkrivoTC_ProcessShared.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class KzSkrivoDelegate;
class KzSkrivoPlugin;

namespace platform::midi {
class Service;
}

namespace skrivo {

struct ConnectedLink;

// The number of the last frame whose timecode work ran; -1 before any.
int32_t lastFrame();
// That frame's timecode without the playback offset; none while lastFrame is negative.
std::optional<std::string> lastTC();
// Sets both at once, so that a reader never sees one without the other.
void rememberFrame(int32_t frame, std::optional<std::string> timecode);

// The tablet link and the transport delegate of the process; empty while no
// effect object holds them.
std::shared_ptr<KzSkrivoPlugin> skrivoPlugin();
std::shared_ptr<KzSkrivoDelegate> skrivoDelegate();

// One effect object's share of the link and the delegate. The first lease
// makes them and connects the link; the last one to go lets them go, after
// which no thread of theirs runs.
class LinkLease {
public:
  LinkLease();
  ~LinkLease();

private:
  SharedLease<ConnectedLink> link_;
};

// The MIDI service that later links are made over: JACK, unless a test hands
// in its double (nullptr goes back to JACK).
void useMidiService(std::shared_ptr<platform::midi::Service> service);

// Sends `timecode` through the process's link on the calling thread, which the
// link only queues for the MIDI output, so a render never waits for MIDI;
// nothing when no link is held.
void sendTimecode(std::string timecode);

} // namespace skrivo
