// A MIDI source in a process of its own that sends one message in the very cycle its port is
// first connected, as a tablet that joins and sends at once would. Usage: NAME HEX...
// Its port is "NAME:out"; it runs until it is stopped.
#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::uint8_t> message;
jack_port_t* port = nullptr;
std::atomic<bool> sent{false};
volatile std::sig_atomic_t stopping = 0;

int process(jack_nframes_t frames, void*) {
  void* buffer = jack_port_get_buffer(port, frames);
  jack_midi_clear_buffer(buffer);
  if (!sent.load() && jack_port_connected(port) > 0) {
    jack_midi_event_write(buffer, 0, message.data(), message.size());
    sent.store(true);
  }
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    return 2;
  }
  for (int i = 2; i < argc; ++i) {
    message.push_back(static_cast<std::uint8_t>(std::stoul(argv[i], nullptr, 16)));
  }
  std::signal(SIGTERM, [](int) { stopping = 1; });
  jack_client_t* client =
      jack_client_open(argv[1], static_cast<jack_options_t>(JackNoStartServer | JackUseExactName), nullptr);
  if (client == nullptr) {
    return 1;
  }
  port = jack_port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  jack_set_process_callback(client, process, nullptr);
  jack_activate(client);
  while (stopping == 0) {
    pause();
  }
  jack_deactivate(client);
  jack_client_close(client);
  return 0;
}
