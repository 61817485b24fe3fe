#include "platform/jack/Opening.h"

namespace platform::jack {
namespace {

constexpr int openAttempts = 3;
constexpr std::size_t suffixBytes = 3; // "-01"

void quiet(const char*) {}

} // namespace

OpenedJackClient openJackClient(const std::string& name) {
  jack_set_error_function(quiet);
  jack_set_info_function(quiet);
  jack_status_t openStatus{};
  for (int attempt = 0; attempt < openAttempts; ++attempt) {
    if (jack_client_t* client = jack_client_open(name.c_str(), JackNoStartServer, &openStatus)) {
      return {client, midi::status::ok};
    }
    if ((openStatus & JackServerFailed) != 0) {
      return {nullptr, midi::status::serverUnavailable};
    }
  }
  return {nullptr, midi::status::clientRefused};
}

std::size_t jackClientNameLimit() { return jackClientNameSize() - 1 - suffixBytes; }

std::size_t jackClientNameSize() { return static_cast<std::size_t>(jack_client_name_size()); }

std::size_t jackPortNameSize() { return static_cast<std::size_t>(jack_port_name_size()); }

} // namespace platform::jack
