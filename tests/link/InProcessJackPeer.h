#pragma once

#include "platform/jack/Metadata.h"

#include <jack/jack.h>
#include <jack/metadata.h>
#include <jack/midiport.h>
#include <jack/uuid.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace linktest {

// A JACK client of the test process with one MIDI port, for what the command-line peers
// cannot do: carry metadata. It sends nothing.
class InProcessJackPeer {
public:
  enum class Direction { source, destination };

  InProcessJackPeer(const std::string& name, Direction direction) {
    client_ = jack_client_open(name.c_str(), static_cast<jack_options_t>(JackNoStartServer | JackUseExactName),
                               nullptr);
    if (client_ == nullptr) {
      throw std::runtime_error("cannot open the JACK peer " + name);
    }
    const bool source = direction == Direction::source;
    port_ = jack_port_register(client_, source ? "out" : "in", JACK_DEFAULT_MIDI_TYPE,
                               source ? JackPortIsOutput : JackPortIsInput, 0);
    jack_set_process_callback(client_, process, this);
  }
  ~InProcessJackPeer() {
    jack_deactivate(client_);
    jack_client_close(client_);
  }
  InProcessJackPeer(const InProcessJackPeer&) = delete;
  InProcessJackPeer& operator=(const InProcessJackPeer&) = delete;

  // Metadata first, then activate: the link sees the port with what it carries.
  void setClientPrettyName(const std::string& prettyName) {
    jack_uuid_t uuid{};
    char* text = jack_get_uuid_for_client_name(client_, jack_get_client_name(client_));
    jack_uuid_parse(text, &uuid);
    jack_free(text);
    jack_set_property(client_, uuid, JACK_METADATA_PRETTY_NAME, prettyName.c_str(), "text/plain");
  }
  // Through the platform's call, as the stand-in tools set theirs.
  bool setPortPrettyName(const std::string& prettyName) {
    return platform::jack::setJackPortPrettyName(client_, port_, prettyName);
  }
  void setPortProperty(const char* key, const std::string& value) {
    jack_set_property(client_, jack_port_uuid(port_), key, value.c_str(), "text/plain");
  }
  void activate() { jack_activate(client_); }

  std::string portName() const { return jack_port_name(port_); }
  jack_client_t* client() const { return client_; }

  // The pretty name that a port (of any client) carries.
  std::optional<std::string> prettyNameOf(const std::string& port) const {
    jack_port_t* found = jack_port_by_name(client_, port.c_str());
    char* value = nullptr;
    char* type = nullptr;
    if (found == nullptr || jack_get_property(jack_port_uuid(found), JACK_METADATA_PRETTY_NAME, &value, &type) != 0) {
      return std::nullopt;
    }
    std::string text = value;
    jack_free(value);
    jack_free(type);
    return text;
  }

private:
  // An output's buffer must be cleared every cycle.
  static int process(jack_nframes_t frames, void* self) {
    auto& peer = *static_cast<InProcessJackPeer*>(self);
    if ((jack_port_flags(peer.port_) & JackPortIsOutput) != 0) {
      jack_midi_clear_buffer(jack_port_get_buffer(peer.port_, frames));
    }
    return 0;
  }

  jack_client_t* client_ = nullptr;
  jack_port_t* port_ = nullptr;
};

} // namespace linktest
