// skrivo-monitor: a JACK MIDI client that stands for the tablet. It shows the
// timecodes the module sends and can send the tablet's transport commands.

#include "host/monitor/NetworkTablet.h"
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
#include <poll.h>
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

const char* usage =
    "usage: skrivo-monitor [--send play|rewind|ff] [--name NAME] [--network HOST[:PORT]]\n"
    "\n"
    "Stands for the tablet on the JACK MIDI graph, as a client named Skrivo.\n"
    "\n"
    "Without --send it shows the latest timecode that the Skrivo module sends,\n"
    "live on one line on a terminal, or one line per timecode otherwise, with\n"
    "counts of timecodes and of runs that came incomplete or out of order.\n"
    "Lines \"play\", \"rewind\" or \"ff\" on its standard input send that command\n"
    "to the module while it listens. It stops on Ctrl-C (SIGINT) or SIGTERM and\n"
    "prints a summary.\n"
    "\n"
    "  --send play|rewind|ff  send the command to the module's input port and exit\n"
    "                         (Note On 90 5E 7F, 90 5B 7F or 90 5C 7F)\n"
    "  --name NAME            JACK client name (default Skrivo, the name the module\n"
    "                         looks for)\n"
    "  --network HOST[:PORT]  join the network MIDI session at HOST (skrivo-netmidi,\n"
    "                         control port default 5004) as the tablet does,\n"
    "                         instead of JACK; NAME is announced in the invitation\n"
    "  --help                 show this text\n"
    "\n"
    "The JACK server is the default one, or the one JACK_DEFAULT_SERVER names.\n";

struct Options {
  std::optional<uint8_t> sendNote;
  std::string clientName = "Skrivo";
  std::optional<std::string> network;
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
  std::atomic<uint64_t> xruns{0}; // cycles JACK missed: MIDI in them may be lost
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

int xrun(void* argument) {
  static_cast<Client*>(argument)->xruns.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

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
  // Listening also takes commands, so both ports are there from the start: a client
  // joining the graph mid-play can cost the cycle in which it joins.
  client.output = jack_port_register(client.jack, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  if (!options.sendNote) {
    client.input = jack_port_register(client.jack, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  }
  jack_set_process_callback(client.jack, process, &client);
  jack_on_shutdown(client.jack, serverShutdown, &client);
  jack_set_xrun_callback(client.jack, xrun, &client);
  if (!client.output || (!options.sendNote && !client.input) || jack_activate(client.jack) != 0) {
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

// Our output port to the module's input ports; returns how many there are.
std::size_t connectOutputToModule(Client& client) {
  const std::vector<std::string> targets = modulePorts(client.jack, moduleInputPort);
  for (const std::string& target : targets) {
    // Already connected (the module connects new sources itself) is fine.
    jack_connect(client.jack, jack_port_name(client.output), target.c_str());
  }
  return targets.size();
}

void connectInputToModule(Client& client) {
  for (const std::string& source : modulePorts(client.jack, moduleOutputPort)) {
    // Already connected (the module connects every destination) is fine.
    jack_connect(client.jack, source.c_str(), jack_port_name(client.input));
  }
}

void queueNote(Client& client, uint8_t note) {
  const char event[eventBytes] = {static_cast<char>(0x90), static_cast<char>(note), 0x7F};
  jack_ringbuffer_write(client.toSend, event, eventBytes);
}

int sendCommand(Client& client, uint8_t note) {
  const std::size_t targets = connectOutputToModule(client);
  if (targets == 0) {
    std::fprintf(stderr, "skrivo-monitor: the module's input port \"%s\" is not on the JACK graph\n",
                 moduleInputPort);
    return 1;
  }
  // The module connects new sources itself; give it a moment to see ours.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  queueNote(client, note);
  while (jack_ringbuffer_read_space(client.toSend) > 0 && !client.serverGone) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Let the cycle that carries the event finish before the port goes away.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::printf("sent %02X %02X %02X to %zu port(s)\n", 0x90, note, 0x7F, targets);
  return 0;
}

// Commands typed (or piped) to a listening monitor, one per line.
class CommandReader {
public:
  // Waits up to `wait` for input; gives the notes of the complete lines read.
  std::vector<uint8_t> poll(std::chrono::milliseconds wait) {
    std::vector<uint8_t> notes;
    if (m_closed) {
      std::this_thread::sleep_for(wait);
      return notes;
    }
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (::poll(&input, 1, static_cast<int>(wait.count())) <= 0) {
      return notes;
    }
    char buffer[256];
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
      m_closed = true;
      return notes;
    }
    m_pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = m_pending.find('\n')) != std::string::npos; m_pending.erase(0, end + 1)) {
      const std::string line = m_pending.substr(0, end);
      if (const auto note = noteFor(line)) {
        notes.push_back(*note);
      } else if (!line.empty()) {
        std::fprintf(stderr, "skrivo-monitor: unknown command '%s' (play, rewind or ff)\n", line.c_str());
      }
    }
    return notes;
  }

private:
  std::string m_pending;
  bool m_closed = false;
};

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
  CommandReader commands;
  auto lastScan = std::chrono::steady_clock::time_point{};
  std::fprintf(stderr, "skrivo-monitor: listening as %s\n", jack_port_name(client.input));
  while (!stopRequested && !client.serverGone) {
    const auto now = std::chrono::steady_clock::now();
    if (now - lastScan > std::chrono::milliseconds(500)) {
      connectInputToModule(client);
      connectOutputToModule(client);
      lastScan = now;
    }
    uint8_t event[eventBytes];
    while (jack_ringbuffer_read_space(client.received) >= eventBytes) {
      jack_ringbuffer_read(client.received, reinterpret_cast<char*>(event), eventBytes);
      if (auto timecode = decoder.feed(event[0], event[1], event[2])) {
        showTimecode(decoder, *timecode, live);
      }
    }
    for (const uint8_t note : commands.poll(std::chrono::milliseconds(5))) {
      queueNote(client, note);
      std::printf("%scommand sent: 90 %02X 7F\n", live ? "\n" : "", note);
    }
  }
  if (live) {
    std::printf("\n");
  }
  std::printf("decoded %llu timecodes, %llu incomplete, %llu out of order, %llu JACK xruns\n",
              static_cast<unsigned long long>(decoder.timecodes()),
              static_cast<unsigned long long>(decoder.incompleteRuns()),
              static_cast<unsigned long long>(decoder.outOfOrderRuns()),
              static_cast<unsigned long long>(client.xruns.load()));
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
    if ((argument == "--send" || argument == "--name" || argument == "--network") && i + 1 < argc) {
      const std::string_view value = argv[++i];
      if (argument == "--network") {
        options.network = std::string(value);
        continue;
      }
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
  if (options->network) {
    CommandReader commands;
    const bool live = isatty(STDOUT_FILENO);
    const host::monitor::MonitorIo io{
        [&commands](std::chrono::milliseconds wait) { return commands.poll(wait); },
        [live](const TimecodeDecoder& decoder, const std::string& timecode) { showTimecode(decoder, timecode, live); }};
    return host::monitor::runOverNetwork({*options->network, options->clientName, options->sendNote}, stopRequested, io);
  }
  Client client;
  int status = 1;
  if (openClient(client, *options)) {
    status = options->sendNote ? sendCommand(client, *options->sendNote) : monitor(client);
  }
  closeClient(client);
  return status;
}
