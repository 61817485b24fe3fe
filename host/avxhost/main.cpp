// avxhost: the reference host on the command line. main picks the command;
// each command lives in a file of its own.
#include "host/Version.h"
#include "host/avxhost/Command.h"

#include <cstdio>
#include <iostream>

namespace {

const host::avxhost::Command commands[] = {
    host::avxhost::describeCommand(),
    host::avxhost::playCommand(),
};

void printHelp(std::ostream& out) {
  out << "Usage: avxhost COMMAND [OPTIONS] [ARGUMENTS]\n"
         "       avxhost --help | -h\n"
         "       avxhost --version\n"
         "\n"
         "The reference host: loads an AVX effect module bundle (Name.avx, or the .so\n"
         "inside its Contents/Linux folder) and calls its entry points as a video editor\n"
         "would.\n"
         "\n"
         "Commands:\n";
  for (const host::avxhost::Command& command : commands) {
    out << "  " << command.usage << "\n      " << command.summary << "\n" << command.details;
  }
  out << "\nOptions:\n"
         "  -h, --help   show this help and exit\n"
         "  --version    show the version and exit\n"
         "\nExit status: 0 done, 1 failed (for example a path that is not a module),\n"
         "2 wrong arguments.\n";
}

} // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (arguments.empty()) {
    printHelp(std::cerr);
    return host::avxhost::kExitUsage;
  }
  if (arguments[0] == "--help" || arguments[0] == "-h" || arguments[0] == "help") {
    printHelp(std::cout);
    return host::avxhost::kExitDone;
  }
  if (arguments[0] == "--version") {
    std::cout << "avxhost " << host::kVersion << "\n";
    return host::avxhost::kExitDone;
  }
  for (const host::avxhost::Command& command : commands) {
    if (arguments[0] == command.name) {
      host::MainThreadQueue mainThread;
      host::MainThreadService service(mainThread);
      host::avxhost::Context context{mainThread};
      return command.run({arguments.begin() + 1, arguments.end()}, context);
    }
  }
  std::cerr << "avxhost: unknown command \"" << arguments[0] << "\" (see avxhost --help)\n";
  return host::avxhost::kExitUsage;
}
