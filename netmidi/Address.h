#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace netmidi {

// An IPv4 address and UDP port, both in host byte order.
struct Address {
  std::uint32_t ip = 0;
  std::uint16_t port = 0;
  bool operator==(const Address&) const = default;
  std::string text() const; // "192.168.1.7:5004"
};

// ADDR[/BITS] of --allow.
struct Network {
  std::uint32_t ip = 0;
  int bits = 32;
  bool contains(std::uint32_t address) const;
};

std::optional<Network> parseNetwork(std::string_view text);
// HOST[:PORT] of --connect, resolved now (IPv4); nothing when it does not resolve.
std::optional<Address> resolve(std::string_view text, std::uint16_t defaultPort);

} // namespace netmidi
