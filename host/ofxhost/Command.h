#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace host::ofxhost {

// One command of ofxhost: a file <Name>Command.cpp defining its function, plus a line in
// main.cpp's table.
struct Command {
  std::string_view name;
  std::string_view usage;
  std::string_view summary;
  std::string_view details; // the options and arguments, one per line, indented
  // Exit status: 0 done, 1 failed, 2 wrong arguments.
  int (*run)(const std::vector<std::string>& arguments);
};

Command describeCommand();
Command playCommand();

inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

} // namespace host::ofxhost
