// skrivo-monitor: stands for the tablet. It shows the timecodes the module
// sends and can send the tablet's transport commands.

#include "host/Terminal.h"
#include "tablet/CommandInput.h"
#include "tablet/JackLink.h"
#include "tablet/MonitorOptions.h"
#include "tablet/NetworkTablet.h"
#include "tablet/Screen.h"
#include "tablet/TabletCommands.h"
#include "tablet/TimecodeDecoder.h"
#include "tablet/TimecodeReadout.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>
#include <unistd.h>

namespace {

using namespace tablet;

// Set by the signal handler and read by monitor's loop, which then ends in the normal way and
// prints its totals.
std::atomic<bool> stopRequested{false};

void requestStop(int) { stopRequested = true; }

constexpr uint8_t noteOn = 0x90;
constexpr uint8_t fullVelocity = 0x7F;

// How the monitor reaches the module: over the local JACK graph, or through the network
// MIDI session as the tablet does.
std::unique_ptr<MidiLink> openLink(const MonitorOptions& options) {
  if (options.network) {
    return std::make_unique<NetworkLink>(options.clientName, *options.network);
  }
  return std::make_unique<JackLink>(options.clientName, !options.sendNote);
}

// Gives the exit status: 1 when no port can be reached, 0 once the command is sent.
int sendCommand(MidiLink& link, uint8_t note) {
  const std::size_t targets = link.reachModule();
  if (targets == 0) {
    std::fprintf(stderr, "skrivo-monitor: the module's input port is not on %s\n", link.service().c_str());
    return 1;
  }
  // The module connects new sources itself; give it a moment to see ours.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  link.send({noteOn, note, fullVelocity});
  // main destroys the link right after this returns; over the network, drain leaves the note time
  // to get out before the goodbye.
  link.drain();
  std::printf("sent %02X %02X %02X to %zu port(s)\n", noteOn, note, fullVelocity, targets);
  return 0;
}

Status statusOf(const TimecodeReadout& readout, const TimecodeDecoder& decoder) {
  return {readout.offset(), readout.frame(), decoder.timecodes(), decoder.incompleteRuns(), decoder.outOfOrderRuns()};
}

void sendTyped(MidiLink& link, Screen& screen, const std::string& line) {
  // For example, "play" sends 90 5E 7F; an empty line does nothing.
  if (const auto note = noteFor(line)) {
    link.send({noteOn, *note, fullVelocity});
    char sent[64];
    std::snprintf(sent, sizeof sent, "command sent: %s (%02X %02X %02X)", line.c_str(), noteOn, *note, fullVelocity);
    screen.note(STDOUT_FILENO, sent);
  } else if (!line.empty()) {
    screen.note(STDERR_FILENO, "skrivo-monitor: unknown command \"" + line + "\" (play, rewind or ff)");
  }
}

int monitor(MidiLink& link, const MonitorOptions& options) {
  const bool live = host::hasCursorControl(STDOUT_FILENO);
  // The input line is drawn on the output, so it needs a terminal at both ends. The input and the
  // screen get the same condition and must agree on it.
  CommandInput commands(live && isatty(STDIN_FILENO) == 1);
  Screen screen(live, live && isatty(STDIN_FILENO) == 1, options.dropFrame);
  TimecodeDecoder decoder;
  TimecodeReadout readout;
  // At the clock's epoch, so the first pass already looks for the module.
  auto lastScan = std::chrono::steady_clock::time_point{};
  std::fprintf(stderr, "skrivo-monitor: listening as %s\n", link.listeningAs().c_str());
  while (!stopRequested && !link.gone()) {
    const auto now = std::chrono::steady_clock::now();
    if (now - lastScan > std::chrono::milliseconds(500)) {
      // The result is not needed here: an absent module is no error while listening, and the next
      // try comes after half a second.
      link.reachModule();
      lastScan = now;
    }
    for (const MidiMessage& message : link.receive()) {
      if (const auto timecode = decoder.feed(message[0], message[1], message[2])) {
        // take must run before statusOf, which reads the offset and frame it has just stored. All
        // messages of one pass share now, so a pair received together is zero apart, within the
        // readout's 500 ms gap.
        const bool isOffset = readout.take(*timecode, now) == TimecodeReadout::Field::offset;
        screen.timecode(isOffset ? "offset" : "frame", *timecode, statusOf(readout, decoder));
      }
    }
    for (const std::string& line : commands.poll(std::chrono::milliseconds(5))) {
      sendTyped(link, screen, line);
    }
    screen.typing(commands.typing());
    screen.refresh(std::chrono::steady_clock::now());
  }
  screen.finish();
  std::printf("decoded %llu timecodes, %llu incomplete, %llu out of order, %s\n",
              static_cast<unsigned long long>(decoder.timecodes()),
              static_cast<unsigned long long>(decoder.incompleteRuns()),
              static_cast<unsigned long long>(decoder.outOfOrderRuns()), link.losses().c_str());
  // A lost link gives status 1; a stop by signal alone gives 0.
  if (link.gone()) {
    std::fprintf(stderr, "skrivo-monitor: %s went away\n", link.service().c_str());
    return 1;
  }
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  const auto parsed = parseMonitorOptions({argv + 1, argv + argc});
  if (const int* status = std::get_if<int>(&parsed)) {
    return *status;
  }
  const MonitorOptions& options = std::get<MonitorOptions>(parsed);
  // With these handlers a signal no longer ends the process at once, so the link's destructor can
  // run and a network session gets its goodbye.
  std::signal(SIGINT, requestStop);
  std::signal(SIGTERM, requestStop);
  // An unresolvable network host ends up here too, as NetworkLink's constructor throws for it.
  try {
    const std::unique_ptr<MidiLink> link = openLink(options);
    if (const std::optional<std::string> unanswered = link->awaitService()) {
      std::fprintf(stderr, "skrivo-monitor: %s\n", unanswered->c_str());
      return 1;
    }
    // The optional is tested for presence, so note 0 would be sent too.
    return options.sendNote ? sendCommand(*link, *options.sendNote) : monitor(*link, options);
  } catch (const std::runtime_error& error) {
    std::fprintf(stderr, "skrivo-monitor: %s\n", error.what());
    return 1;
  }
}
