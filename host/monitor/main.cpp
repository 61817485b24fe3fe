// skrivo-monitor: a JACK MIDI client that stands for the tablet. It shows the
// timecodes the module sends and can send the tablet's transport commands.

#include "host/monitor/TimecodeDecoder.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using skrivo::monitor::TimecodeDecoder;

constexpr const char* moduleClient = "Unknown MIDI Client";
constexpr const char* moduleOutputPort = "Unknown Output Port";
constexpr const char* moduleInputPort = "Unknown Input Port";
constexpr std::size_t eventBytes = 3;

std::atomic<bool> stopRequested{false};

void requestStop(int) { stopRequested = true; }

const char* usage = "usage: skrivo-monitor [--send play|rewind|ff] [--name NAME]\n"
                    "\n"
                    "Stands for the tablet on the JACK MIDI graph.\n"
                    "\n"
                    "Without --send it shows the latest timecode that the Skrivo module sends,\n"
                    "live on one line on a terminal, or one line per timecode otherwise, with\n"
                    "counts of timecodes and of runs that came incomplete or out of order.\n"
                    "It stops on Ctrl-C (SIGINT) or SIGTERM and prints a summary.\n"
                    "\n"
                    "  --send play|rewind|ff  send the command to the module's input port and exit\n"
                    "                         (Note On 90 5E 7F, 90 5B 7F or 90 5C 7F)\n"
                    "  --name NAME            JACK client name (default skrivo-monitor)\n"
                    "  --help                 show this text\n"
                    "\n"
                    "The JACK server is the default one, or the one JACK_DEFAULT_SERVER names.\n";

struct Options {
  std::optional<uint8_t> sendNote;
  std::string clientName = "skrivo-monitor";
};

std::optional<uint8_t> noteFor(std::string_view command) {
  if (command == "play")
    return 0x5E;
  if (command == "rewind")
    return 0x5B;
  if (command == "ff")
    return 0x5C;
  return std::nullopt;
}

// What the process callback shares with the main thread.
struct Client {
  jack_client_t* jack = nullptr;
  jack_port_t* input = nullptr;
  jack_port_t* output = nullptr;
  jack_ringbuffer_t* received = nullptr; // input events, 3 bytes each, to the main thread
  jack_ringbuffer_t* toSend = nullptr;   // events from the main thread to the output
  std::atomic<bool> serverGone{false};
};

void forwardInput(Client& client, jack_nframes_t frames) {
  void* buffer = jack_port_get_buffer(client.input, frames);
  const uint32_t count = jack_midi_get_event_count(buffer);
  for (uint32_t i = 0; i < count; ++i) {
    jack_midi_event_t event;
    if (jack_midi_event_get(&event, buffer, i) != 0 || event.size != eventBytes) {
      continue;
    }
    if (jack_ringbuffer_write_space(client.received) >= eventBytes) {
      jack_ringbuffer_write(client.received, reinterpret_cast<const char*>(event.buffer), eventBytes);
    }
  }
}

void emitOutput(Client& client, jack_nframes_t frames) {
  void* buffer = jack_port_get_buffer(client.output, frames);
  jack_midi_clear_buffer(buffer);
  char event[eventBytes];
  while (jack_ringbuffer_read_space(client.toSend) >= eventBytes) {
    jack_ringbuffer_read(client.toSend, event, eventBytes);
    jack_midi_event_write(buffer, 0, reinterpret_cast<jack_midi_data_t*>(event), eventBytes);
  }
}

// Real time: no locks, no allocation, no output.
int process(jack_nframes_t frames, void* argument) {
  auto& client = *static_cast<Client*>(argument);
  if (client.input) {
    forwardInput(client, frames);
  }
  if (client.output) {
    emitOutput(client, frames);
  }
  return 0;
}

void serverShutdown(void* argument) { static_cast<Client*>(argument)->serverGone = true; }

void quiet(const char*) {}

bool openClient(Client& client, const Options& options) {
  jack_set_error_function(quiet);
  jack_set_info_function(quiet);
  jack_status_t status{};
  client.jack = jack_client_open(options.clientName.c_str(), JackNoStartServer, &status);
  if (!client.jack) {
    std::fprintf(stderr, "skrivo-monitor: no JACK server is running (status 0x%x)\n", static_cast<unsigned>(status));
    return false;
  }
  client.received = jack_ringbuffer_create(64 * 1024);
  client.toSend = jack_ringbuffer_create(1024);
  if (options.sendNote) {
    client.output = jack_port_register(client.jack, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  } else {
    client.input = jack_port_register(client.jack, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  }
  jack_set_process_callback(client.jack, process, &client);
  jack_on_shutdown(client.jack, serverShutdown, &client);
  if ((!client.input && !client.output) || jack_activate(client.jack) != 0) {
    std::fprintf(stderr, "skrivo-monitor: cannot set up the JACK client\n");
    return false;
  }
  return true;
}

void closeClient(Client& client) {
  if (client.jack) {
    jack_client_close(client.jack);
  }
  if (client.received)
    jack_ringbuffer_free(client.received);
  if (client.toSend)
    jack_ringbuffer_free(client.toSend);
}

// The module's ports of the given short name, on every instance of its client.
std::vector<std::string> modulePorts(jack_client_t* jack, const char* portName) {
  std::vector<std::string> found;
  const char** ports = jack_get_ports(jack, nullptr, JACK_DEFAULT_MIDI_TYPE, 0);
  for (const char** port = ports; port && *port; ++port) {
    const std::string_view name(*port);
    const auto colon = name.find(':');
    if (colon == std::string_view::npos || name.substr(colon + 1) != portName) {
      continue;
    }
    if (name.substr(0, colon).starts_with(moduleClient)) {
      found.emplace_back(name);
    }
  }
  jack_free(ports);
  return found;
}

int sendCommand(Client& client, uint8_t note) {
  const std::vector<std::string> targets = modulePorts(client.jack, moduleInputPort);
  if (targets.empty()) {
    std::fprintf(stderr, "skrivo-monitor: the module's input port \"%s\" is not on the JACK graph\n", moduleInputPort);
    return 1;
  }
  for (const std::string& target : targets) {
    jack_connect(client.jack, jack_port_name(client.output), target.c_str());
  }
  // The module connects new sources itself; give it a moment to see ours.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const char event[eventBytes] = {static_cast<char>(0x90), static_cast<char>(note), 0x7F};
  jack_ringbuffer_write(client.toSend, event, eventBytes);
  while (jack_ringbuffer_read_space(client.toSend) > 0 && !client.serverGone) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Let the cycle that carries the event finish before the port goes away.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::printf("sent %02X %02X %02X to %zu port(s)\n", 0x90, note, 0x7F, targets.size());
  return 0;
}

void connectToModule(Client& client) {
  for (const std::string& source : modulePorts(client.jack, moduleOutputPort)) {
    // Already connected (the module connects every destination) is fine.
    jack_connect(client.jack, source.c_str(), jack_port_name(client.input));
  }
}

void showTimecode(const TimecodeDecoder& decoder, const std::string& timecode, bool live) {
  if (live) {
    std::printf("\r%s  timecodes %llu  incomplete %llu  out of order %llu ", timecode.c_str(),
                static_cast<unsigned long long>(decoder.timecodes()),
                static_cast<unsigned long long>(decoder.incompleteRuns()),
                static_cast<unsigned long long>(decoder.outOfOrderRuns()));
  } else {
    std::printf("%s\n", timecode.c_str());
  }
  std::fflush(stdout);
}

int monitor(Client& client) {
  const bool live = isatty(STDOUT_FILENO);
  TimecodeDecoder decoder;
  auto lastScan = std::chrono::steady_clock::time_point{};
  std::fprintf(stderr, "skrivo-monitor: listening as %s\n", jack_port_name(client.input));
  while (!stopRequested && !client.serverGone) {
    const auto now = std::chrono::steady_clock::now();
    if (now - lastScan > std::chrono::milliseconds(500)) {
      connectToModule(client);
      lastScan = now;
    }
    uint8_t event[eventBytes];
    while (jack_ringbuffer_read_space(client.received) >= eventBytes) {
      jack_ringbuffer_read(client.received, reinterpret_cast<char*>(event), eventBytes);
      if (auto timecode = decoder.feed(event[0], event[1], event[2])) {
        showTimecode(decoder, *timecode, live);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (live) {
    std::printf("\n");
  }
  std::printf("decoded %llu timecodes, %llu incomplete, %llu out of order\n",
              static_cast<unsigned long long>(decoder.timecodes()),
              static_cast<unsigned long long>(decoder.incompleteRuns()),
              static_cast<unsigned long long>(decoder.outOfOrderRuns()));
  if (client.serverGone) {
    std::fprintf(stderr, "skrivo-monitor: the JACK server went away\n");
    return 1;
  }
  return 0;
}

std::optional<Options> parseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      std::fputs(usage, stdout);
      std::exit(0);
    }
    if ((argument == "--send" || argument == "--name") && i + 1 < argc) {
      const std::string_view value = argv[++i];
      if (argument == "--name") {
        options.clientName = value;
        continue;
      }
      options.sendNote = noteFor(value);
      if (!options.sendNote) {
        std::fprintf(stderr, "skrivo-monitor: unknown command '%s' (play, rewind or ff)\n", argv[i]);
        return std::nullopt;
      }
      continue;
    }
    std::fprintf(stderr, "skrivo-monitor: unexpected argument '%s'\n%s", argv[i], usage);
    return std::nullopt;
  }
  return options;
}

} // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = parseOptions(argc, argv);
  if (!options) {
    return 2;
  }
  std::signal(SIGINT, requestStop);
  std::signal(SIGTERM, requestStop);
  Client client;
  int status = 1;
  if (openClient(client, *options)) {
    status = options->sendNote ? sendCommand(client, *options->sendNote) : monitor(client);
  }
  closeClient(client);
  return status;
}
