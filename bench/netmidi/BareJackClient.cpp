// The baseline of the service's CPU and wake-ups: one JACK client with N MIDI input and N MIDI
// output ports that does the least any client must each cycle (look at its inputs, clear its
// outputs). Runs until SIGTERM or SIGINT.
#include <jack/jack.h>
#include <jack/midiport.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::vector<jack_port_t*> inputs;
std::vector<jack_port_t*> outputs;
volatile std::sig_atomic_t stopping = 0;
volatile std::uint32_t seen = 0; // keeps the look at the inputs

int process(jack_nframes_t frames, void*) {
  std::uint32_t events = 0;
  for (jack_port_t* port : inputs) {
    events += jack_midi_get_event_count(jack_port_get_buffer(port, frames));
  }
  for (jack_port_t* port : outputs) {
    jack_midi_clear_buffer(jack_port_get_buffer(port, frames));
  }
  seen = events;
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    return 2;
  }
  const int pairs = std::atoi(argv[2]);
  jack_client_t* client = jack_client_open(argv[1], JackNoStartServer, nullptr);
  if (client == nullptr) {
    return 1;
  }
  for (int index = 0; index < pairs; ++index) {
    const std::string name = std::to_string(index);
    jack_port_t* in = jack_port_register(client, (name + " in").c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    jack_port_t* out = jack_port_register(client, (name + " out").c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (in == nullptr || out == nullptr) {
      return 1; // the server's port limit: a baseline with fewer ports would flatter the service
    }
    inputs.push_back(in);
    outputs.push_back(out);
  }
  jack_set_process_callback(client, process, nullptr);
  std::signal(SIGTERM, [](int) { stopping = 1; });
  std::signal(SIGINT, [](int) { stopping = 1; });
  if (jack_activate(client) != 0) {
    return 1;
  }
  while (stopping == 0) {
    pause();
  }
  jack_client_close(client);
  return 0;
}
