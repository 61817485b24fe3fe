#include "platform/Midi.h"

namespace platform::midi {

std::string describeStatus(Status code) {
  switch (code) {
  case status::ok: return "No error";
  case status::serverUnavailable: return "The MIDI server is not running";
  case status::invalidClient: return "There is no MIDI client";
  case status::portRegistrationFailed: return "The MIDI server refused the port";
  case status::invalidPort: return "There is no such MIDI port";
  case status::unknownEndpoint: return "There is no such MIDI endpoint";
  case status::connectionFailed: return "The MIDI ports could not be connected";
  case status::disconnectionFailed: return "The MIDI ports could not be disconnected";
  case status::queueFull: return "The MIDI output queue is full";
  case status::messageTooLong: return "The MIDI packets are too long to send";
  case status::serverGone: return "The MIDI server has gone away";
  case status::closeFailed: return "The MIDI client could not be closed";
  case status::clientRefused: return "The MIDI server did not take the client";
  case status::serverHung: return "The MIDI server does not answer; the client was left to it";
  default: return "Unknown MIDI error";
  }
}

} // namespace platform::midi
