#include "netmidi/Address.h"

#include <arpa/inet.h>
#include <charconv>
#include <netdb.h>

namespace netmidi {
namespace {

std::string ipText(std::uint32_t ip) {
  in_addr address{htonl(ip)};
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

template <typename T>
std::optional<T> number(std::string_view text) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

} // namespace

std::string Address::text() const { return ipText(ip) + ":" + std::to_string(port); }

bool Network::contains(std::uint32_t address) const {
  const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
  return (address & mask) == (ip & mask);
}

std::optional<Network> parseNetwork(std::string_view text) {
  Network network;
  const std::size_t slash = text.find('/');
  if (slash != std::string_view::npos) {
    const std::optional<int> bits = number<int>(text.substr(slash + 1));
    if (!bits || *bits < 0 || *bits > 32) {
      return std::nullopt;
    }
    network.bits = *bits;
  }
  const std::string host(text.substr(0, slash));
  in_addr address{};
  if (inet_pton(AF_INET, host.c_str(), &address) != 1) {
    return std::nullopt;
  }
  network.ip = ntohl(address.s_addr);
  return network;
}

std::optional<Address> resolve(std::string_view text, std::uint16_t defaultPort) {
  std::string host(text);
  std::uint16_t port = defaultPort;
  const std::size_t colon = text.rfind(':');
  if (colon != std::string_view::npos) {
    const std::optional<std::uint16_t> given = number<std::uint16_t>(text.substr(colon + 1));
    if (!given || *given == 0 || *given == 0xFFFF) {
      return std::nullopt;
    }
    port = *given;
    host = std::string(text.substr(0, colon));
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (host.empty() || getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  Address address{ntohl(in->sin_addr.s_addr), port};
  freeaddrinfo(found);
  return address;
}

} // namespace netmidi
