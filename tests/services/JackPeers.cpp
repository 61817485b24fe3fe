#include "JackPeers.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace testservices {
namespace {

constexpr auto pollInterval = std::chrono::milliseconds(10);

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> found;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    found.push_back(line);
  }
  return found;
}

bool isHexByte(const std::string& token) {
  return token.size() == 2 && std::isxdigit(static_cast<unsigned char>(token[0])) &&
         std::isxdigit(static_cast<unsigned char>(token[1]));
}

// jack_midi_dump prints "   <time>: b0 41 35 control change ...": the bytes come first.
std::vector<std::uint8_t> eventBytes(const std::string& line) {
  std::vector<std::uint8_t> bytes;
  const auto colon = line.find(':');
  if (colon == std::string::npos) {
    return bytes;
  }
  std::istringstream tokens(line.substr(colon + 1));
  for (std::string token; tokens >> token && isHexByte(token);) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(token, nullptr, 16)));
  }
  return bytes;
}

std::string temporaryFile(const std::string& name) {
  const char* folder = std::getenv("TMPDIR");
  return (std::filesystem::path(folder != nullptr ? folder : "/tmp") / (name + ".midi-dump")).string();
}

// Sends the message every 50 ms until it is ended.
constexpr const char* senderScript = R"(
import sys, time, rtmidi
out = rtmidi.MidiOut(rtmidi.API_UNIX_JACK, name=sys.argv[1])
out.open_virtual_port("out")
message = [int(b, 16) for b in sys.argv[2:]]
while True:
    out.send_message(message)
    time.sleep(0.05)
)";

} // namespace

std::vector<std::string> jackPorts() {
  return lines(runAndRead({"jack_lsp"}));
}

std::vector<std::string> jackConnections(const std::string& port) {
  std::vector<std::string> connected;
  bool inPort = false;
  for (const auto& line : lines(runAndRead({"jack_lsp", "-c"}))) {
    if (!line.empty() && line[0] != ' ' && line[0] != '\t') {
      inPort = line == port;
    } else if (inPort) {
      connected.push_back(line.substr(line.find_first_not_of(" \t")));
    }
  }
  return connected;
}

bool waitForJackPort(const std::string& port, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    const auto ports = jackPorts();
    if (std::find(ports.begin(), ports.end(), port) != ports.end()) {
      return true;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(pollInterval);
  }
}

bool waitForConnectableJackPort(const std::string& port, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  jack_client_t* client = jack_client_open(uniqueName("ready").c_str(), JackNoStartServer, nullptr);
  if (client == nullptr) {
    return false;
  }
  jack_port_t* out = jack_port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  bool connected = false;
  if (out != nullptr && jack_activate(client) == 0) {
    while (!connected && std::chrono::steady_clock::now() < deadline) {
      const int result = jack_connect(client, jack_port_name(out), port.c_str());
      connected = result == 0 || result == EEXIST;
      if (!connected) {
        std::this_thread::sleep_for(pollInterval);
      }
    }
  }
  jack_client_close(client); // its connections go with it
  return connected;
}

MidiDumpPeer::MidiDumpPeer(std::string name)
    : name_(std::move(name)), outputPath_(temporaryFile(name_)) {
  // PipeWire's JACK now and then refuses to activate a client, and jack_midi_dump then ends at
  // once ("Could not activate client."): one that has ended by the time its port takes a
  // connection is started again.
  constexpr int starts = 3;
  for (int start = 1; !startDump(); ++start) {
    if (process_->running() || start == starts) {
      throw std::runtime_error("jack_midi_dump did not start");
    }
  }
}

bool MidiDumpPeer::startDump() {
  const int fd = open(outputPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd == -1) {
    throw std::runtime_error("cannot create " + outputPath_);
  }
  // Line-buffered, so that what it received can be read while it runs.
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"stdbuf", "-oL", "jack_midi_dump", name_}, fd);
  close(fd);
  return waitForJackPort(name_ + ":input") && waitForConnectableJackPort(name_ + ":input") && process_->running();
}

MidiDumpPeer::~MidiDumpPeer() {
  process_.reset();
  std::error_code error;
  std::filesystem::remove(outputPath_, error);
}

MidiEvents MidiDumpPeer::events() const {
  std::ifstream file(outputPath_);
  std::stringstream text;
  text << file.rdbuf();
  MidiEvents found;
  for (const auto& line : lines(text.str())) {
    if (auto bytes = eventBytes(line); !bytes.empty()) {
      found.push_back(std::move(bytes));
    }
  }
  return found;
}

MidiEvents MidiDumpPeer::waitForEvents(std::size_t count, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto found = events();
  while (found.size() < count && std::chrono::steady_clock::now() < deadline) {
    // A dump that has ended receives nothing more: the caller learns so at once, not after
    // every one of its waits has run out.
    if (!process_->running()) {
      return events();
    }
    std::this_thread::sleep_for(pollInterval);
    found = events();
  }
  return found;
}

JackXrunCounter::JackXrunCounter() {
  client_ = jack_client_open(uniqueName("xruns").c_str(), JackNoStartServer, nullptr);
  if (client_ == nullptr || jack_set_xrun_callback(client_, counted, this) != 0 || jack_activate(client_) != 0) {
    if (client_ != nullptr) {
      jack_client_close(client_);
    }
    throw std::runtime_error("cannot open the JACK client that counts xruns");
  }
}

JackXrunCounter::~JackXrunCounter() {
  jack_deactivate(client_);
  jack_client_close(client_);
}

int JackXrunCounter::counted(void* self) {
  static_cast<JackXrunCounter*>(self)->count_.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

MidiSenderPeer::MidiSenderPeer(std::string name, std::vector<std::uint8_t> message)
    : name_(std::move(name)) {
  std::vector<std::string> argv{"/usr/bin/python3", "-c", senderScript, name_};
  for (const auto byte : message) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", byte);
    argv.emplace_back(hex);
  }
  process_ = std::make_unique<ChildProcess>(argv);
  if (!waitForJackPort(name_ + ":out")) {
    throw std::runtime_error("the rtmidi sender did not start");
  }
}

MidiSenderPeer::~MidiSenderPeer() = default;

} // namespace testservices
