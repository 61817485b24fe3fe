/*
 * Turns the monitor's command line into either a filled MonitorOptions or the exit status to end
 * with. parseMonitorOptions walks the arguments once, left to right, and hands each option's value
 * to parseValue, which stores a good one and reports a wrong one through usageError. The first
 * help, version or error ends the walk, so later arguments are not looked at. An option given
 * twice keeps its last value.
 */
#include "tablet/MonitorOptions.h"

#include "host/Version.h"
#include "tablet/TabletCommands.h"
#include "platform/jack/Opening.h"

#include <charconv>
#include <cstdio>
#include <string_view>

namespace tablet {
namespace {

constexpr int exitDone = 0;
constexpr int exitUsage = 2;

constexpr const char* usage =
    "usage: skrivo-monitor [--send play|rewind|ff] [--name NAME] [--drop-frame]\n"
    "                      [--network HOST[:PORT]]\n"
    "       skrivo-monitor --help | --version\n"
    "\n"
    "Stands for the tablet on the JACK MIDI graph, as a client named Skrivo.\n"
    "\n"
    "Without --send it shows the latest timecodes that the Skrivo module sends, the\n"
    "offset timecode and the frame's own, with counts of timecodes and of runs that\n"
    "came incomplete or out of order: on a terminal as a status line above the line\n"
    "you type on, otherwise one line per timecode (\"offset TC\" or \"frame TC\").\n"
    "Lines \"play\", \"rewind\" or \"ff\" on its standard input send that command to\n"
    "the module while it listens. It stops on Ctrl-C (SIGINT) or SIGTERM and prints\n"
    "a summary.\n"
    "\n"
    "  --send play|rewind|ff  send the command to the module's input port and exit\n"
    "                         (Note On 90 5E 7F, 90 5B 7F or 90 5C 7F)\n"
    "  --name NAME            JACK client name (default Skrivo, the name the module\n"
    "                         looks for)\n"
    "  --drop-frame           show timecodes as HH:MM:SS;FF (the messages do not say)\n"
    "  --network HOST[:PORT]  join the network MIDI session at HOST (skrivo-netmidi,\n"
    "                         control port 5004 unless given) as the tablet does,\n"
    "                         instead of the JACK graph; NAME is announced to it\n"
    "  -h, --help             show this text and exit\n"
    "  --version              show the version and exit\n"
    "\n"
    "The JACK server is the default one, or the one JACK_DEFAULT_SERVER names.\n"
    "Exit status: 0 done, 1 failed (no JACK server, no network session answered\n"
    "within 10 s, the module not there), 2 wrong arguments.\n";

// Gives back the status so that a caller can report and return in one statement; errors go to
// stderr, while help and version go to stdout.
int usageError(const std::string& message) {
  std::fprintf(stderr, "skrivo-monitor: %s (see skrivo-monitor --help)\n", message.c_str());
  return exitUsage;
}

// HOST[:PORT]: a host name or IPv4 address, and a control port that leaves room for the
// data port after it.
bool isHostAndPort(std::string_view text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    return !text.empty();
  }
  const std::string_view port = text.substr(colon + 1);
  unsigned number = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
  // The number must run to the end of the text: "host:5004" passes, "host:5004x" stops early, and
  // "host:" has no digits and gives an error. ":5004" fails for want of a host.
  return colon > 0 && error == std::errc() && end == port.data() + port.size() && number >= 1 && number <= 65534;
}

// The value of `option`, the next argument; an exit status when it is wrong.
std::optional<int> parseValue(std::string_view option, const std::string& value, MonitorOptions& options) {
  if (option == "--network") {
    if (!isHostAndPort(value)) {
      return usageError("wrong value \"" + value + "\" for --network: HOST[:PORT], PORT 1 to 65534");
    }
    options.network = value;
    return std::nullopt;
  }
  if (option == "--send") {
    // An unknown word leaves sendNote empty, just as when --send is not given, so it has to be
    // refused here.
    options.sendNote = noteFor(value);
    if (!options.sendNote) {
      return usageError("wrong value \"" + value + "\" for --send: play, rewind or ff");
    }
    return std::nullopt;
  }
  // Whatever is not matched above is taken as --name, so a new option with a value needs its own
  // branch before this point. The size counts the terminating zero: a size of 64 would allow 63
  // bytes.
  const int longest = static_cast<int>(platform::jack::jackClientNameSize()) - 1;
  if (value.empty() || static_cast<int>(value.size()) > longest) {
    return usageError("wrong value \"" + value + "\" for --name: a JACK client name of 1 to " +
                      std::to_string(longest) + " bytes");
  }
  options.clientName = value;
  return std::nullopt;
}

} // namespace

std::variant<MonitorOptions, int> parseMonitorOptions(const std::vector<std::string>& arguments) {
  MonitorOptions options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--help" || argument == "-h") {
      std::fputs(usage, stdout);
      // The int alternative means "exit now", even when it is 0.
      return exitDone;
    }
    if (argument == "--version") {
      std::printf("skrivo-monitor %s\n", host::kVersion);
      return exitDone;
    }
    if (argument == "--drop-frame") {
      options.dropFrame = true;
    } else if (argument == "--send" || argument == "--name" || argument == "--network") {
      // Checked before the index moves on, which keeps the read of the value in range. The value
      // is taken whatever it looks like: "--name --help" sets the name "--help".
      if (i + 1 == arguments.size()) {
        return usageError(argument + " needs a value");
      }
      // A status here means failure, and nullopt that the value was stored. The increment also
      // keeps the loop from reading the value as an option.
      if (const std::optional<int> status = parseValue(argument, arguments[++i], options)) {
        return *status;
      }
    } else {
      return usageError("unexpected argument \"" + argument + "\"");
    }
  }
  return options;
}

} // namespace tablet
