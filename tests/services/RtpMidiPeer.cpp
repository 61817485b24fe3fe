#include "RtpMidiPeer.h"

#include "UdpPorts.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace testservices {
namespace {

constexpr auto startTimeout = std::chrono::seconds(15);
constexpr auto pollInterval = std::chrono::milliseconds(5);

std::string temporaryPath(const std::string& name) {
  const char* folder = std::getenv("TMPDIR");
  return (std::filesystem::path(folder != nullptr ? folder : "/tmp") / uniqueName(name)).string();
}

std::string hexBytes(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  char byte[4];
  for (const auto value : bytes) {
    std::snprintf(byte, sizeof byte, " %02x", value);
    text += byte;
  }
  return text;
}

// "HH HH ... @NS": the bytes, then the time.
RtpMidiPeer::Message parseMessage(const std::string& words) {
  std::istringstream stream(words);
  RtpMidiPeer::Message message;
  for (std::string word; stream >> word;) {
    if (word.starts_with('@')) {
      message.at = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(std::stoll(word.substr(1))));
    } else {
      message.bytes.push_back(static_cast<std::uint8_t>(std::stoi(word, nullptr, 16)));
    }
  }
  return message;
}

} // namespace

std::string rtpMidiPeerFolder() {
  const char* source = std::getenv("SKRIVO_SOURCE_DIR");
  return std::string(source != nullptr ? source : SKRIVO_SOURCE_DIR_DEFAULT) + "/tests/netmidi/peer";
}

RtpMidiPeer::RtpMidiPeer(std::string name, std::uint16_t port, std::string address)
    : name_(std::move(name)), port_(port != 0 ? port : freeLoopbackPair()),
      fifoPath_(temporaryPath("rtpmidi-commands")) {
  const auto folder = rtpMidiPeerFolder();
  if (!std::filesystem::exists(folder + "/node_modules/rtpmidi/package.json")) {
    throw std::runtime_error("the rtpmidi package is missing from " + folder + ": run scripts/setup --test-peer");
  }
  // A write to a peer that has ended must fail, not end the test.
  std::signal(SIGPIPE, SIG_IGN);
  // Opened for reading and writing, so that neither side waits for the other to open it.
  if (mkfifo(fifoPath_.c_str(), 0600) != 0 ||
      (commands_ = open(fifoPath_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)) == -1) {
    throw std::runtime_error("cannot create " + fifoPath_);
  }
  process_ = std::make_unique<LoggedProcess>(
      std::vector<std::string>{"node", folder + "/peer.js", "--name", name_, "--port", std::to_string(port_),
                               "--address", address, "--commands", fifoPath_},
      "rtpmidi-peer");
  if (!waitFor("ready", startTimeout)) {
    throw std::runtime_error("the rtpmidi peer did not listen: " + process_->text());
  }
}

RtpMidiPeer::~RtpMidiPeer() {
  process_.reset();
  if (commands_ != -1) {
    close(commands_);
  }
  unlink(fifoPath_.c_str());
}

void RtpMidiPeer::command(const std::string& line) {
  const std::string text = line + "\n";
  if (write(commands_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    throw std::runtime_error("the rtpmidi peer took no command: " + process_->text());
  }
}

void RtpMidiPeer::invite(std::uint16_t port) { command("connect 127.0.0.1 " + std::to_string(port)); }

void RtpMidiPeer::send(const std::vector<std::uint8_t>& message) { command("send" + hexBytes(message)); }

void RtpMidiPeer::end() {
  command("end");
  const auto deadline = std::chrono::steady_clock::now() + startTimeout;
  while (process_->running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(pollInterval);
  }
}

void RtpMidiPeer::kill() { process_->stop(SIGKILL); }

std::optional<std::string> RtpMidiPeer::waitFor(const std::string& event, std::chrono::milliseconds timeout,
                                                std::size_t from) const {
  return process_->waitForLine(event, timeout, from);
}

std::vector<RtpMidiPeer::Message> RtpMidiPeer::received() const {
  std::vector<Message> messages;
  for (const auto& line : process_->lines()) {
    if (line.starts_with("midi ")) {
      messages.push_back(parseMessage(line.substr(5)));
    }
  }
  return messages;
}

std::optional<std::chrono::steady_clock::time_point> RtpMidiPeer::stampOf(const std::string& line) {
  const auto at = line.rfind(" @");
  if (at == std::string::npos) {
    return std::nullopt;
  }
  return parseMessage(line.substr(at)).at;
}

std::vector<RtpMidiPeer::Message> RtpMidiPeer::waitForReceived(std::size_t count,
                                                                    std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto messages = received();
  while (messages.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(pollInterval);
    messages = received();
  }
  return messages;
}

} // namespace testservices
