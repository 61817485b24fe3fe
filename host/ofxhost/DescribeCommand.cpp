// ofxhost describe: loads bundles, describes each image effect in each of its contexts,
// prints what it declares, and unloads them: a host's scan of its plug-ins.
#include "host/ofxhost/Binary.h"
#include "host/ofxhost/Command.h"
#include "host/ofxhost/Plugin.h"

#include <iostream>

namespace host::ofxhost {
namespace {

// Every property but the type and name, which the heading above them shows.
void printProperties(std::ostream& out, const PropertySet& properties, const std::string& indent) {
  // The name and type properties are left out at every level, so a set holding nothing else prints
  // no lines.
  for (const auto& [name, values] : properties.all()) {
    if (name != kOfxPropType && name != kOfxPropName && name != kOfxParamPropType) {
      out << indent << name << " = " << valuesText(values) << "\n";
    }
  }
}

void printContext(std::ostream& out, Plugin& plugin, const std::string& context) {
  Effect& descriptor = plugin.describeInContext(context);
  out << "  context " << context << ":\n";
  for (const std::unique_ptr<Clip>& clip : descriptor.clips()) {
    out << "    clip " << clip->name() << ":\n";
    printProperties(out, clip->properties(), "      ");
  }
  for (const std::unique_ptr<Param>& param : descriptor.params().params()) {
    out << "    parameter \"" << param->name() << "\" (" << param->type() << "):\n";
    printProperties(out, param->properties(), "      ");
  }
}

void printPlugin(std::ostream& out, Host& host, OfxPlugin& ofxPlugin, const Binary& binary) {
  // The heading is written before the Plugin is made, so it already stands in the output if
  // describing the plug-in throws. Both strings can be null in the plug-in's struct and have a
  // text to stand in for them.
  out << "\nPlug-in " << (ofxPlugin.pluginIdentifier ? ofxPlugin.pluginIdentifier : "(no identifier)") << " version "
      << ofxPlugin.pluginVersionMajor << "." << ofxPlugin.pluginVersionMinor << ", API "
      << (ofxPlugin.pluginApi ? ofxPlugin.pluginApi : "(none)") << " version " << ofxPlugin.apiVersion << "\n";
  // This object is local, so it is gone before the caller moves on to the next plug-in or unloads
  // the binary.
  Plugin plugin(host, ofxPlugin, binary.bundle());
  printProperties(out, plugin.describe().properties(), "  ");
  for (const std::string& context : plugin.contexts()) {
    printContext(out, plugin, context);
  }
}

// One bundle; false when it or one of its plug-ins failed.
bool describeBundle(const std::filesystem::path& bundle) {
  // Declared before the binary, so it is destroyed after it: the plug-in was given a pointer into
  // this host and may use it until it is unloaded.
  Host host;
  try {
    const Binary binary(bundle, host.ofxHost());
    std::cout << "Bundle " << bundle.string() << " (" << binary.path().string() << "): " << binary.plugins().size()
              << " plug-in(s)\n";
    bool complete = true;
    for (OfxPlugin* plugin : binary.plugins()) {
      // Caught for each plug-in, so one failure does not hide the others in the same binary; the
      // outer handler takes failures to load the binary itself.
      try {
        printPlugin(std::cout, host, *plugin, binary);
      } catch (const HostError& error) {
        // Standard output is flushed first so that the error text appears after the lines that led
        // up to it when both streams go to one place.
        std::cout << std::flush;
        std::cerr << "ofxhost: " << (plugin->pluginIdentifier ? plugin->pluginIdentifier : "a plug-in") << ": "
                  << error.what() << "\n";
        complete = false;
      }
    }
    return complete;
  } catch (const HostError& error) {
    std::cerr << "ofxhost: " << error.what() << "\n";
    return false;
  }
}

int runDescribe(const std::vector<std::string>& arguments) {
  std::vector<std::filesystem::path> bundles;
  for (const std::string& argument : arguments) {
    // Options are refused while the arguments are still being gathered, so a wrong one ends the
    // command before any bundle is loaded. A bundle whose name begins with "-" can be given as
    // "./-name".
    if (argument.starts_with("-")) {
      std::cerr << "ofxhost describe: unexpected argument \"" << argument << "\" (see ofxhost --help)\n";
      return kExitUsage;
    }
    bundles.emplace_back(argument);
  }
  if (bundles.empty()) {
    bundles = bundlesOnSearchPath();
    if (bundles.empty()) {
      std::cerr << "ofxhost: no plug-in bundles in OFX_PLUGIN_PATH or /usr/OFX/Plugins\n";
      return kExitFailed;
    }
  }
  bool complete = true;
  for (std::size_t i = 0; i < bundles.size(); ++i) {
    std::cout << (i ? "\n" : "");
    // describeBundle stands on the left of && so that it runs even after a failure. If the first
    // of three bundles fails, the other two are still described and the exit status is 1.
    complete = describeBundle(bundles[i]) && complete;
  }
  return complete ? kExitDone : kExitFailed;
}

} // namespace

Command describeCommand() {
  return {"describe", "describe [BUNDLE...]",
          "load each bundle, describe its image effects in each of their contexts, print what they declare, unload",
          "      BUNDLE    a plug-in bundle (NAME.ofx.bundle) or the binary inside it; without one,\n"
          "                every bundle on OFX_PLUGIN_PATH and in /usr/OFX/Plugins\n",
          runDescribe};
}

} // namespace host::ofxhost
