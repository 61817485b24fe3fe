// A MIDI source in a process of its own that sends one message in the very cycle its port is
// first connected, as a tablet that joins and sends at once would.
// Usage: [--activate-after MS] NAME HEX...
// Its port is "NAME:out"; it runs until it is stopped. --activate-after leaves the port listed
// but its client inactive for that long, as a client that sets itself up slowly does.
#include <chrono>
#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <string>
#include <thread>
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
  std::chrono::milliseconds inactive{0};
  if (argc > 2 && std::string(argv[1]) == "--activate-after") {
    inactive = std::chrono::milliseconds(std::stoul(argv[2]));
    argc -= 2;
    argv += 2;
  }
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
  std::this_thread::sleep_for(inactive);
  jack_activate(client);
  while (stopping == 0) {
    pause();
  }
  jack_deactivate(client);
  jack_client_close(client);
  return 0;
}
