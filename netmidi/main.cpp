// skrivo-netmidi: the network MIDI session service. Tablets (and other
// session peers) join it over the network; each gets a pair of ports of its
// one JACK client.

#include "netmidi/DnsSd.h"
#include "netmidi/JackEndpoint.h"
#include "netmidi/Service.h"

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <unistd.h>

namespace {

using namespace netmidi;

constexpr const char* version = "skrivo-netmidi " SKRIVO_VERSION;
// At stop, what the JACK client may take to close (a healthy server takes milliseconds): with
// the BYs before it, the process is gone within two seconds of SIGTERM even when its threads
// wait for a processor, well inside what a service manager waits.
constexpr auto closeLimit = std::chrono::milliseconds(1000);

const char* usage =
    "usage: skrivo-netmidi [options]\n"
    "\n"
    "A network MIDI session (the AppleMIDI session protocol with RTP-MIDI) that\n"
    "tablets join over the network. The service is one JACK client, named after\n"
    "the session; each participant gets two of its ports, named after the\n"
    "participant: \"NAME out\" (what it sends) and \"NAME in\" (what it receives).\n"
    "The session is advertised as _apple-midi._udp through Avahi.\n"
    "\n"
    "  --port N               control port N and data port N+1 (default 5004);\n"
    "                         N even, as peers tell the ports apart by parity\n"
    "                         (0: any free pair, printed on standard output)\n"
    "  --name NAME            the session's name (default: the host name)\n"
    "  --connect HOST[:PORT]  invite the session at HOST (port default 5004) and\n"
    "                         keep it joined; repeatable\n"
    "  --allow ADDR[/BITS]    only let addresses in this IPv4 network join;\n"
    "                         repeatable (default: anyone)\n"
    "  --max-participants N   at most N participants at once (default 16)\n"
    "  --listen ADDR          listen on this IPv4 address only (default: all)\n"
    "  --journal on|off       send the recovery journal (default on; off for\n"
    "                         peers that misread it, such as pymidi)\n"
    "  --log-level LEVEL      error, info (default) or debug (MIDI bytes too)\n"
    "  --no-dns-sd            do not advertise through Avahi\n"
    "  --no-jack              no JACK client (MIDI is only logged at debug level)\n"
    "  --help                 show this text\n"
    "  --version              show the version\n"
    "\n"
    "Firewall: UDP ports N and N+1 (5004 and 5005), and 5353 for mDNS.\n"
    "Exit status: 0 after SIGINT or SIGTERM, 1 when the ports cannot be opened,\n"
    "2 for bad arguments.\n";

struct Options {
  ServiceConfig service;
  LogLevel level = LogLevel::info;
  bool dnsSd = true;
  bool jack = true;
  std::vector<std::string> connect;
};

// MIDI received is only logged (by the session, at debug level).
class DiscardingEndpoint : public Endpoint {
public:
  void deliver(const std::vector<Bytes>&) override {}
  void collect(std::vector<Bytes>&) override {}
  std::string description() const override { return "(no JACK client: --no-jack)"; }
};

class DiscardingEndpointFactory : public EndpointFactory {
public:
  std::unique_ptr<Endpoint> open(const std::string&, std::function<void()>) override {
    return std::make_unique<DiscardingEndpoint>();
  }
};

std::string hostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == 0) {
    return "skrivo-netmidi";
  }
  return name;
}

template <typename T>
std::optional<T> number(std::string_view text, T low, T high) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

int bad(const std::string& message) {
  std::fprintf(stderr, "skrivo-netmidi: %s\n%s", message.c_str(), usage);
  return 2;
}

// Nothing on success; else the exit status. "--option=value" is the same
// as "--option value".
std::optional<int> parse(int argc, char** argv, Options& options) {
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    const std::size_t equals = word.find('=');
    if (word.starts_with("--") && equals != std::string_view::npos) {
      words.emplace_back(word.substr(0, equals));
      words.emplace_back(word.substr(equals + 1));
    } else {
      words.emplace_back(word);
    }
  }
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view option = words[i];
    if (option == "--help" || option == "-h") {
      std::fputs(usage, stdout);
      return 0;
    }
    if (option == "--version") {
      std::puts(version);
      return 0;
    }
    if (option == "--no-dns-sd") {
      options.dnsSd = false;
      continue;
    }
    if (option == "--no-jack") {
      options.jack = false;
      continue;
    }
    if (i + 1 >= words.size()) {
      return bad("unexpected argument or missing value: " + std::string(option));
    }
    const std::string value = words[++i];
    if (option == "--port") {
      const auto port = number<std::uint16_t>(value, 0, 65534);
      if (!port) {
        return bad("--port wants a number from 0 to 65534, not " + quoted(value));
      }
      if (*port % 2 != 0) {
        return bad("--port wants an even number (the control port; the data port is the odd one above it), not " +
                   value);
      }
      options.service.port = *port;
    } else if (option == "--journal") {
      if (value != "on" && value != "off") {
        return bad("--journal wants on or off, not " + quoted(value));
      }
      options.service.journal = value == "on";
    } else if (option == "--name") {
      if (value.empty() || value.size() > maxNameBytes) {
        return bad("--name wants 1 to 255 bytes");
      }
      options.service.name = value;
    } else if (option == "--connect") {
      options.connect.push_back(value);
    } else if (option == "--allow") {
      const std::optional<Network> network = parseNetwork(value);
      if (!network) {
        return bad("--allow wants an IPv4 address with an optional /BITS (0 to 32), not " + quoted(value));
      }
      options.service.allow.push_back(*network);
    } else if (option == "--listen") {
      const std::optional<Network> address = parseNetwork(value);
      if (!address || address->bits != 32) {
        return bad("--listen wants an IPv4 address, not " + quoted(value));
      }
      options.service.bindAddress = address->ip;
    } else if (option == "--max-participants") {
      const auto count = number<std::size_t>(value, 1, 1024);
      if (!count) {
        return bad("--max-participants wants a number from 1 to 1024");
      }
      options.service.maxParticipants = *count;
    } else if (option == "--log-level") {
      if (value == "error") {
        options.level = LogLevel::error;
      } else if (value == "info") {
        options.level = LogLevel::info;
      } else if (value == "debug") {
        options.level = LogLevel::debug;
      } else {
        return bad("--log-level wants error, info or debug");
      }
    } else {
      return bad("unknown option " + quoted(option));
    }
  }
  return std::nullopt;
}

Service* running = nullptr;

void requestStop(int) {
  if (running != nullptr) {
    running->stop();
  }
}

} // namespace

int main(int argc, char** argv) {
  Options options;
  if (const std::optional<int> status = parse(argc, argv, options)) {
    return *status;
  }
  if (options.service.name.empty()) {
    options.service.name = hostName();
  }
  Log log(options.level);
  for (const std::string& target : options.connect) {
    const std::optional<Address> address = resolve(target, defaultControlPort);
    if (!address) {
      return bad("--connect: cannot resolve " + quoted(target) + " (HOST[:PORT], IPv4)");
    }
    options.service.connect.push_back(*address);
  }
  std::unique_ptr<JackEndpointFactory> jack;
  DiscardingEndpointFactory discarding;
  if (options.jack) {
    jack = std::make_unique<JackEndpointFactory>(options.service.name, options.service.maxParticipants, log);
  }
  EndpointFactory& endpoints = jack ? static_cast<EndpointFactory&>(*jack) : discarding;
  try {
    Service service(options.service, endpoints, log);
    std::printf("listening on control port %u, data port %u\n", service.controlPort(), service.dataPort());
    std::fflush(stdout);
    std::optional<DnsSdAdvertiser> advertiser;
    if (options.dnsSd) {
      advertiser.emplace(options.service.name, service.controlPort(), log);
    }
    running = &service;
    struct sigaction action{};
    action.sa_handler = requestStop;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    service.run();
    running = nullptr;
  } catch (const std::exception& error) {
    log.error(std::string("skrivo-netmidi: ") + error.what());
    return 1;
  }
  // Every peer has had its BY. A JACK server stopping at the same moment can keep libjack's
  // close waiting for good: past the deadline the process ends without it.
  if (jack && !jack->close(std::chrono::steady_clock::now() + closeLimit)) {
    log.error("the JACK client did not close within " + std::to_string(closeLimit.count()) +
              " ms (its server stopping too?); ending without it");
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return 0;
}
