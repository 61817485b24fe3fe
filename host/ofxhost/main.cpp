// ofxhost: an OpenFX host on the command line. main picks the command; each command lives
// in a file of its own.
#include "host/Version.h"
#include "host/ofxhost/Command.h"

#include <iostream>

namespace {

// Both the help text and the dispatch in main walk this table, so the help lists the commands in
// this order and a new command needs only an entry here to appear in both.
const host::ofxhost::Command commands[] = {
    host::ofxhost::describeCommand(),
    host::ofxhost::playCommand(),
};

void printHelp(std::ostream& out) {
  out << "Usage: ofxhost COMMAND [OPTIONS] [ARGUMENTS]\n"
         "       ofxhost --help | -h\n"
         "       ofxhost --version\n"
         "\n"
         "An OpenFX image effect host: loads plug-in bundles (NAME.ofx.bundle, holding\n"
         "Contents/Linux-x86-64/NAME.ofx) given by path or found on OFX_PLUGIN_PATH and in\n"
         "/usr/OFX/Plugins, and runs their actions as an editor would.\n"
         "\n"
         "Commands:\n";
  for (const host::ofxhost::Command& command : commands) {
    // Nothing is added after the details, so a command's details must bring their own line ends.
    out << "  " << command.usage << "\n      " << command.summary << "\n" << command.details;
  }
  out << "\nOptions:\n"
         "  -h, --help   show this help and exit\n"
         "  --version    show the version and exit\n"
         "\nExit status: 0 done, 1 failed (a plug-in that does not load, an action that fails,\n"
         "an output that is not its input), 2 wrong arguments.\n";
}

} // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  // A call without arguments counts as wrong usage, so the help goes to standard error; help that
  // was asked for goes to standard output.
  if (arguments.empty()) {
    printHelp(std::cerr);
    return host::ofxhost::kExitUsage;
  }
  // Only the first argument is looked at, so a --help after a command's name is left to that
  // command.
  if (arguments[0] == "--help" || arguments[0] == "-h" || arguments[0] == "help") {
    printHelp(std::cout);
    return host::ofxhost::kExitDone;
  }
  if (arguments[0] == "--version") {
    std::cout << "ofxhost " << host::kVersion << "\n";
    return host::ofxhost::kExitDone;
  }
  for (const host::ofxhost::Command& command : commands) {
    if (arguments[0] == command.name) {
      // With the arguments NAME a b the command gets {a, b}, and its result is the exit status of
      // the process.
      return command.run({arguments.begin() + 1, arguments.end()});
    }
  }
  std::cerr << "ofxhost: unknown command \"" << arguments[0] << "\" (see ofxhost --help)\n";
  return host::ofxhost::kExitUsage;
}
