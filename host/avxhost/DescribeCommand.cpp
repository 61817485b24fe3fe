// avxhost describe: loads a module, runs both registrations and prints what it defined.
#include "host/Registration.h"
#include "host/avxhost/Command.h"
#include "host/avxhost/DefinitionTree.h"

#include <iostream>

namespace host::avxhost {
namespace {

struct DescribeOptions {
  bool showCalls = false;
  std::string bundle;
};

bool parseOptions(const std::vector<std::string>& arguments, DescribeOptions& options) {
  for (const std::string& argument : arguments) {
    if (argument == "--calls") {
      options.showCalls = true;
    } else if (argument.starts_with("-") || !options.bundle.empty()) {
      std::cerr << "avxhost describe: unexpected argument \"" << argument << "\" (see avxhost --help)\n";
      return false;
    } else {
      options.bundle = argument;
    }
  }
  if (options.bundle.empty()) {
    std::cerr << "avxhost describe: which module? (avxhost describe BUNDLE)\n";
    return false;
  }
  return true;
}

// Prints the registration; false when it failed.
bool printRegistration(const host::Registration& registration, const host::Recorder& recorder) {
  bool complete = true;
  if (ACFFailed(registration.pluginResult)) {
    std::cerr << "avxhost: ACFRegisterPlugin failed with " << host::resultText(registration.pluginResult) << "\n";
    complete = false;
  } else if (!registration.plugin) {
    std::cerr << "avxhost: ACFRegisterPlugin handed back no plug-in definition of this host\n";
    complete = false;
  } else {
    printPlugin(std::cout, *registration.plugin, recorder);
  }
  for (const host::ComponentRegistration& component : registration.components) {
    // The first index refused ends the list; refusing index 0 means there is nothing.
    if (ACFFailed(component.result)) {
      if (component.index == 0) {
        std::cerr << "avxhost: ACFRegisterComponent(0) failed with " << host::resultText(component.result) << "\n";
        complete = false;
      }
      break;
    }
    std::cout << "\nComponent " << component.index << ": ";
    if (component.effect) {
      printEffect(std::cout, *component.effect, recorder);
    } else {
      std::cout << (component.definition ? "a definition this host does not show\n" : "none\n");
    }
  }
  return complete;
}

void printCalls(const host::Recorder& recorder) {
  std::cout << "\nCalls:\n";
  for (const host::Call& call : recorder.calls()) {
    std::cout << "  " << recorder.text(call);
    if (call.result && ACFFailed(*call.result)) {
      std::cout << " -> " << host::resultText(*call.result);
    }
    std::cout << "\n";
  }
}

int runDescribe(const std::vector<std::string>& arguments, Context& context) {
  DescribeOptions options;
  if (!parseOptions(arguments, options)) {
    return kExitUsage;
  }
  try {
    host::Module module(options.bundle);
    host::Recorder recorder;
    host::ReferenceHost& referenceHost = recorder.make<host::ReferenceHost>("host");
    std::cout << "Module " << options.bundle << " (" << module.executable().string() << ")\n\n";
    bool complete;
    {
      const host::Registration registration = host::registerModule(module.entryPoints(), referenceHost);
      context.mainThread.runPending();
      complete = printRegistration(registration, recorder);
    }
    if (options.showCalls) {
      printCalls(recorder);
    }
    context.mainThread.runPending();
    if (const ACFRESULT unloaded = module.unload(referenceHost.unknown()); unloaded != ACF_OK) {
      std::cerr << "avxhost: ACFCanUnloadNow answered " << host::resultText(unloaded)
                << " after registration; the module stays loaded\n";
      complete = false;
    }
    return complete ? kExitDone : kExitFailed;
  } catch (const host::ModuleError& error) {
    std::cerr << "avxhost: " << error.what() << "\n";
    return kExitFailed;
  }
}

} // namespace

Command describeCommand() {
  return {"describe", "describe [--calls] BUNDLE",
          "load the module, run its plug-in and component registrations, print what it defines, unload it",
          "      BUNDLE    a module bundle folder (Name.avx) or the .so inside it\n"
          "      --calls   also list every call the module made on the host, in order\n",
          runDescribe};
}

} // namespace host::avxhost
