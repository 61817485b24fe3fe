#include "tablet/JackLink.h"

#include <chrono>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace tablet {
namespace {

constexpr const char* moduleClient = "Unknown MIDI Client";
constexpr const char* moduleOutputPort = "Unknown Output Port";
constexpr const char* moduleInputPort = "Unknown Input Port";
constexpr std::size_t messageBytes = 3;
constexpr std::size_t receivedBytes = 64 * 1024;

// Patchbays show the pretty names; the ports keep their short names for scripts. Listening
// also takes commands, so both ports are there from the start: a client joining the graph
// mid-play can cost the cycle in which it joins.
platform::jack::ChannelPorts monitorPorts(bool listen) {
  return {"out", listen ? "in" : "", "Skrivo monitor out", listen ? "Skrivo monitor in" : "", "", receivedBytes};
}

// The module's ports of the given short name, on every instance of its client.
std::vector<std::string> modulePorts(const platform::jack::ChannelClient& client, const char* portName) {
  std::vector<std::string> found;
  for (const auto& port : client.otherPorts()) {
    const std::string_view name(port.name);
    const auto colon = name.find(':');
    if (colon != std::string_view::npos && name.substr(colon + 1) == portName &&
        name.substr(0, colon).starts_with(moduleClient)) {
      found.push_back(port.name);
    }
  }
  return found;
}

} // namespace

JackLink::JackLink(const std::string& clientName, bool listen) {
  auto opened = platform::jack::ChannelClient::open(clientName, 1);
  if (!opened.client) {
    throw std::runtime_error("cannot reach a JACK server (" + platform::midi::describeStatus(opened.status) +
                             "): start JACK (jackd or qjackctl), or run skrivo-monitor through pw-jack for "
                             "PipeWire's JACK");
  }
  client_ = std::move(opened.client);
  channel_ = std::make_shared<platform::jack::MidiChannel>(monitorPorts(listen));
  if (client_->attach(channel_) != platform::midi::status::ok) {
    throw std::runtime_error("cannot set up the JACK client");
  }
}

JackLink::~JackLink() = default; // the client takes its ports, and their properties, along

std::string JackLink::listeningAs() const {
  const auto& ports = channel_->ports();
  return client_->fullName(ports.input.empty() ? ports.output : ports.input);
}

std::size_t JackLink::reachModule() {
  // Already connected (the module connects every destination and new sources itself) is fine.
  const auto& ports = channel_->ports();
  if (!ports.input.empty()) {
    for (const std::string& source : modulePorts(*client_, moduleOutputPort)) {
      client_->connect(source, client_->fullName(ports.input));
    }
  }
  const std::vector<std::string> targets = modulePorts(*client_, moduleInputPort);
  for (const std::string& target : targets) {
    client_->connect(client_->fullName(ports.output), target);
  }
  return targets.size();
}

// Only three-byte messages are timecode digits or commands; the rest are not the module's.
std::vector<MidiMessage> JackLink::receive() {
  std::vector<MidiMessage> messages;
  std::vector<std::uint8_t> bytes;
  while (channel_->receive(bytes)) {
    if (bytes.size() == messageBytes) {
      messages.push_back({bytes[0], bytes[1], bytes[2]});
    }
  }
  return messages;
}

void JackLink::send(const MidiMessage& message) {
  if (channel_->send(message)) {
    ++queued_;
  }
}

void JackLink::drain() {
  while (channel_->taken() < queued_ && !gone()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Let the cycle that carries the messages finish before the port may go away.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

std::string JackLink::losses() const { return std::to_string(client_->xruns()) + " JACK xruns"; }

} // namespace tablet
