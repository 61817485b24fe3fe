#include "platform/jack/Metadata.h"

#include <jack/metadata.h>

namespace platform::jack {

std::optional<std::string> jackProperty(jack_uuid_t subject, const char* key) {
  char* value = nullptr;
  char* type = nullptr;
  if (jack_get_property(subject, key, &value, &type) != 0) {
    return std::nullopt;
  }
  std::string text = value != nullptr ? value : "";
  jack_free(value);
  jack_free(type);
  return text;
}

bool setJackPortProperty(jack_client_t* client, jack_port_t* port, const char* key, const std::string& value) {
  return jack_set_property(client, jack_port_uuid(port), key, value.c_str(), "text/plain") == 0;
}

bool setJackPortPrettyName(jack_client_t* client, jack_port_t* port, const std::string& prettyName) {
  return setJackPortProperty(client, port, JACK_METADATA_PRETTY_NAME, prettyName);
}

std::optional<std::string> jackPortPrettyName(jack_port_t* port) {
  return jackProperty(jack_port_uuid(port), JACK_METADATA_PRETTY_NAME);
}

std::optional<std::string> jackClientPrettyName(jack_client_t* client, const std::string& clientName) {
  char* uuidText = jack_get_uuid_for_client_name(client, clientName.c_str());
  if (uuidText == nullptr) {
    return std::nullopt;
  }
  jack_uuid_t uuid{};
  std::optional<std::string> name;
  if (jack_uuid_parse(uuidText, &uuid) == 0) {
    name = jackProperty(uuid, JACK_METADATA_PRETTY_NAME);
  }
  jack_free(uuidText);
  return name;
}

} // namespace platform::jack
