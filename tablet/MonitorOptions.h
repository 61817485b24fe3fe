#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tablet {

struct MonitorOptions {
  std::optional<uint8_t> sendNote; // --send: send this note and exit
  std::string clientName = "Skrivo";
  bool dropFrame = false; // show timecodes in drop-frame notation (HH:MM:SS;FF)
  std::optional<std::string> network; // --network HOST[:PORT]: join that session instead of JACK
};

// The options, or the exit status when there is nothing to run: 0 after
// --help or --version, 2 after a message naming the wrong option.
std::variant<MonitorOptions, int> parseMonitorOptions(const std::vector<std::string>& arguments);

} // namespace tablet
