#pragma once

#include "host/ofxhost/Host.h"
#include "host/ofxhost/Instance.h"
#include "host/ofxhost/Player.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace host::ofxhost {

struct PlayOptions {
  std::optional<std::string> bundle; // else the search path
  std::optional<std::string> plugin; // an identifier; else the bundle's first image effect
  std::string rateText = "29.97";
  InstanceSetup setup;
  // Edits in the order given: --param NAME=VALUE, and --start, --offset, --drop-frame for the
  // effect's own.
  std::vector<std::pair<std::string, std::string>> edits;
  PlaySettings play;
  HostSettings host;
  bool window = false; // an X window of the host's own, printing the keys it receives
};

// The effect's parameters that --start, --drop-frame and --offset set.
inline constexpr const char* kStartParam = "Timecode Start";
inline constexpr const char* kDropFrameParam = "Drop-Frame";
inline constexpr const char* kOffsetParam = "Playback Time Offset";

// The options of `ofxhost play`, checked whole; nothing, after a message on standard error
// naming the option and what it takes, when one is wrong.
std::optional<PlayOptions> parsePlayOptions(const std::vector<std::string>& arguments);

// A rate as a host passes it: 23.976, 29.97, 47.952 and 59.94 stand for the NTSC fractions
// (24000/1001, ...), N/D is a fraction, anything else a number of frames per second.
std::optional<double> parseRate(const std::string& text);

} // namespace host::ofxhost
