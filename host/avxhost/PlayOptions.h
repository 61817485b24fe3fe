#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace host::avxhost {

struct PlayOptions {
  std::string bundle;
  double rate = 29.97;
  std::optional<std::string> start;  // the parameter's default when not given
  std::optional<std::string> offset; // likewise
  bool dropFrame = false;
  int32_t firstFrame = 0;
  int32_t lastFrame = 300;
  uint32_t width = 1920;
  uint32_t height = 1080;
  bool realtime = false;
  bool window = false;
};

// The options of `avxhost play`, checked whole; nothing, after a message on
// standard error naming the option and what it takes, when one is wrong.
std::optional<PlayOptions> parsePlayOptions(const std::vector<std::string>& arguments);

} // namespace host::avxhost
