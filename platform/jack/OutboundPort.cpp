#include "platform/jack/OutboundPort.h"

#include <jack/midiport.h>

namespace platform::jack {
namespace {

// What JACK stores per event besides bytes beyond its inline four (time, size, offset).
constexpr std::size_t jackEventHeader = 12;
constexpr std::size_t jackInlineBytes = 4;

} // namespace

// Whether the taken list fits the output buffer now, whole.
bool OutboundPort::fits(void* buffer) const {
  std::size_t needed = 0;
  for (const midi::Packet packet : midi::PacketListView({scratch_, pending_})) {
    needed += jackEventHeader + (packet.bytes.size() > jackInlineBytes ? packet.bytes.size() : 0);
  }
  return needed <= jack_midi_max_event_size(buffer) + jackEventHeader;
}

void OutboundPort::runCycle(jack_nframes_t frames) {
  jack_port_t* port = port_.load(std::memory_order_acquire);
  if (port == nullptr) {
    return;
  }
  void* buffer = jack_port_get_buffer(port, frames);
  jack_midi_clear_buffer(buffer);
  for (bool empty = true;; empty = false) {
    if (pending_ == 0) {
      pending_ = queue_.pop(scratch_);
      if (pending_ == 0) {
        holding_.store(false, std::memory_order_release);
        return;
      }
    }
    if (!fits(buffer)) {
      // One that would not fit even an empty buffer never holds up the rest.
      if (empty) {
        pending_ = 0;
      }
      holding_.store(!empty, std::memory_order_release);
      return; // the rest leaves next cycle, still in order
    }
    for (const midi::Packet packet : midi::PacketListView({scratch_, pending_})) {
      jack_midi_event_write(buffer, 0, packet.bytes.data(), packet.bytes.size());
    }
    pending_ = 0;
  }
}

} // namespace platform::jack
