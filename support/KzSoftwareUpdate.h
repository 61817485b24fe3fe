#pragma once

#include <optional>
#include <string>
#include <thread>

// Finds and starts the maker's shared updater application, "Orvanta Software Update.app":
// the installed copy in the machine-wide applications folder, or the copy in the
// resources of the bundle that holds this code when that one is newer (compared by the
// leading whole number of CFBundleVersion).
//
// Public surface of the support library: the maker's other programs call all of it, so
// some of it has no caller in this module.
class KzSoftwareUpdate {
public:
  KzSoftwareUpdate() = default;
  // Waits for a background check still under way.
  ~KzSoftwareUpdate();
  KzSoftwareUpdate(const KzSoftwareUpdate&) = delete;
  KzSoftwareUpdate& operator=(const KzSoftwareUpdate&) = delete;

  // Called once the object exists in a program's interface; does the start-up part.
  void awakeFromNib();
  // Unless "SUCheckAtStartup" of the shared preferences is false, starts the background
  // check on a thread of this object's own and returns at once.
  void startup();
  // The action of the check-for-updates command; the sender is ignored.
  void manualUpdateCheck(const void* sender = nullptr);

  // The copy of the updater to use. A newer resource copy is run from a copy of it made
  // anew in a folder of the user's own (mode 0700); none when that folder is not safe.
  static std::optional<std::string> updaterPath();
  // Opens the updater as an application: its executable, detached in a session of its
  // own, with no arguments. A failed launch is not reported.
  static void launchSoftwareUpdate();
  // False when "SUCheckAtStartup" of the shared preferences file is false (or 0): the
  // user's wish for every check at start-up, the updater's and the plug-in module's.
  static bool checksAtStartup();
  // Runs the updater's executable with "-checkpath" and the path of the bundle that
  // holds this code, and does not wait for it.
  static void automaticallyCheckForUpdates();

  // Where the updater is looked for; an empty text means the system's. Tests stand in
  // for it through platform::override::Override<Locations>.
  struct Locations {
    // The machine-wide applications folder.
    std::string applicationsFolder;
    // The bundle that holds this code.
    std::string moduleBundle;
  };

private:
  std::jthread check_;
};
