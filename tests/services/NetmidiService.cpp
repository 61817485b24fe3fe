#include "NetmidiService.h"

#include "UdpPorts.h"

#include <algorithm>
#include <csignal>
#include <stdexcept>

namespace testservices {
namespace {

constexpr auto startTimeout = std::chrono::seconds(15);
constexpr const char* listeningLine = "listening on control port ";

std::vector<std::string> commandLine(const std::string& binary, std::vector<std::string> arguments) {
  const auto dnsSd = std::find(arguments.begin(), arguments.end(), "--dns-sd");
  if (dnsSd != arguments.end()) {
    arguments.erase(dnsSd);
  } else {
    arguments.emplace_back("--no-dns-sd");
  }
  if (std::find(arguments.begin(), arguments.end(), "--port") == arguments.end()) {
    arguments.insert(arguments.end(), {"--port", std::to_string(freeLoopbackPair())});
  }
  arguments.insert(arguments.begin(), binary);
  return arguments;
}

} // namespace

NetmidiService::NetmidiService(const std::string& binary, std::vector<std::string> arguments)
    : process_(std::make_unique<LoggedProcess>(commandLine(binary, std::move(arguments)), "skrivo-netmidi")) {
  const auto line = process_->waitForLine(listeningLine, startTimeout);
  if (!line) {
    throw std::runtime_error("skrivo-netmidi did not listen: " + process_->text());
  }
  port_ = static_cast<std::uint16_t>(std::stoi(line->substr(line->find(listeningLine) + std::string(listeningLine).size())));
}

NetmidiService::~NetmidiService() = default;

std::optional<std::string> NetmidiService::waitForLog(const std::string& fragment, std::chrono::milliseconds timeout,
                                                      std::size_t from) const {
  return process_->waitForLine(fragment, timeout, from);
}

} // namespace testservices
