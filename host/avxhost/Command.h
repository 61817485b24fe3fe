#pragma once

#include "host/MainThreadQueue.h"

#include <string>
#include <string_view>
#include <vector>

namespace host::avxhost {

// What every command gets from main.
struct Context {
  host::MainThreadQueue& mainThread; // pump it while working or waiting
};

// One command of avxhost. A new command is a file avxhost/<Name>Command.cpp
// (the build picks it up) defining its function, declared below, plus one line
// in main.cpp's table.
struct Command {
  std::string_view name;
  std::string_view usage;   // "describe [--calls] BUNDLE"
  std::string_view summary; // one line
  std::string_view details; // the options and arguments, one per line, indented
  // Exit status: 0 done, 1 failed, 2 wrong arguments.
  int (*run)(const std::vector<std::string>& arguments, Context& context);
};

Command describeCommand();
Command playCommand();

// Exit statuses shared by the commands.
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

} // namespace host::avxhost
