#include "support/KzSoftwareUpdate.h"

#include "platform/BundleInfo.h"
#include "platform/CodeBundle.h"
#include "platform/LeadingWholeNumber.h"
#include "platform/PropertyList.h"
#include "support/KzException.h"
#include "support/KzLocalPaths.h"
#include "support/KzLog.h"
#include "support/KzTask.h"
#include "support/KzTaskEx.h"

#include <filesystem>
#include <mutex>

namespace {

namespace fs = std::filesystem;
using platform::plist::Value;
using Path = std::optional<std::string>;

constexpr const char* updaterName = "Orvanta Software Update.app";

std::mutex locationsMutex;
KzSoftwareUpdate::Locations replacedLocations;

KzSoftwareUpdate::Locations locations() {
  std::lock_guard lock(locationsMutex);
  return replacedLocations;
}

Path installedUpdater() {
  const std::string replaced = locations().applicationsFolder;
  const Path folder = replaced.empty() ? KzLocalPaths::applicationDirectory(false) : Path(replaced);
  return KzLocalPaths::join(KzLocalPaths::join(folder, "Orvanta"), updaterName);
}

// The bundle whose executable holds this code: Name.ext of Name.ext/Contents/Linux/<name>,
// or for a program outside any bundle the folder it lies in.
Path moduleBundle() {
  const std::string replaced = locations().moduleBundle;
  if (!replaced.empty()) {
    return replaced;
  }
  static const char anchor = 0;
  const std::optional<platform::CodeBundle> bundle = platform::bundleHolding(&anchor);
  if (!bundle) {
    return std::nullopt;
  }
  const fs::path folder = fs::path(bundle->executablePath).parent_path();
  const bool inBundle = folder.filename() == "Linux" && folder.parent_path().filename() == "Contents";
  return (inBundle ? folder.parent_path().parent_path() : folder).string();
}

Path resourceUpdater() {
  return KzLocalPaths::join(KzLocalPaths::join(moduleBundle(), "Contents/Resources"), updaterName);
}

// 0 for nothing there, no bundle, or no version.
int64_t bundleVersion(const Path& bundle) {
  std::error_code error;
  if (!bundle || !fs::exists(*bundle, error)) {
    return 0;
  }
  const std::optional<Value> info = platform::bundleInfoAt(*bundle);
  const Value* version = info ? info->find("CFBundleVersion") : nullptr;
  if (!version) {
    return 0;
  }
  if (version->integer()) {
    return *version->integer();
  }
  return version->string() ? platform::leadingWholeNumber(*version->string())
         : version->real() ? platform::leadingWholeNumber(*version->real())
                           : 0;
}

// The resource updater copied whole, replacing an earlier copy; errors of the removal
// and of the copy leave a missing or stale copy, which the launch then reports.
Path freshCopyOf(const std::string& resource) {
  const Path copy = KzLocalPaths::join(KzLocalPaths::privateTempFolder("Orvanta"), updaterName);
  if (copy) {
    std::error_code ignored;
    fs::remove_all(*copy, ignored);
    fs::copy(resource, *copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ignored);
  }
  return copy;
}

struct UpdaterBundle {
  Path executable;
};

// None when `path` is no bundle; no executable when its information names none or the
// file is not there.
std::optional<UpdaterBundle> openBundle(const std::string& path) {
  const std::optional<Value> info = platform::bundleInfoAt(path);
  if (!info) {
    return std::nullopt;
  }
  const Value* name = info->find("CFBundleExecutable");
  if (!name || !name->string() || name->string()->empty()) {
    return UpdaterBundle{};
  }
  const fs::path executable = fs::path(path) / "Contents/Linux" / *name->string();
  std::error_code error;
  return UpdaterBundle{fs::is_regular_file(executable, error) ? Path(executable.string()) : std::nullopt};
}

void launchApplication(const std::string& path) {
  const std::optional<UpdaterBundle> bundle = openBundle(path);
  if (!bundle || !bundle->executable) {
    return;
  }
  KzTask application(*bundle->executable);
  application.setStandardInput(KzTask::Stream::nullDevice);
  application.setStandardOutput(KzTask::Stream::nullDevice);
  application.setStandardError(KzTask::Stream::nullDevice);
  application.setNewSession(true);
  try {
    application.launch();
  } catch (const std::exception&) {
    // The launch goes on by itself; its outcome is not examined.
  }
}

bool checkTurnedOff() {
  const Path file = KzLocalPaths::join(KzLocalPaths::prefsDirectory(true), "com.orvanta.global.plist");
  const std::optional<Value> preferences = file ? platform::plist::readFile(*file) : std::nullopt;
  const Value* check = preferences ? preferences->find("SUCheckAtStartup") : nullptr;
  if (!check) {
    return false;
  }
  return (check->boolean() && !*check->boolean()) || (check->integer() && *check->integer() == 0) ||
         (check->real() && *check->real() == 0);
}

void backgroundCheck() {
  try {
    KzSoftwareUpdate::automaticallyCheckForUpdates();
  } catch (const std::exception& exception) {
    // The updater could not be started; that must not end the program.
    KzException::logException(exception, "-[KzSoftwareUpdate automaticallyCheckForUpdates]");
  }
}

} // namespace

KzSoftwareUpdate::~KzSoftwareUpdate() = default;

void KzSoftwareUpdate::awakeFromNib() { startup(); }

void KzSoftwareUpdate::startup() {
  if (!checkTurnedOff()) {
    check_ = std::jthread(backgroundCheck);
  }
}

void KzSoftwareUpdate::manualUpdateCheck(const void*) { launchSoftwareUpdate(); }

std::optional<std::string> KzSoftwareUpdate::updaterPath() {
  const Path installed = installedUpdater();
  const Path resource = resourceUpdater();
  if (resource && bundleVersion(installed) < bundleVersion(resource)) {
    return freshCopyOf(*resource);
  }
  return installed;
}

void KzSoftwareUpdate::launchSoftwareUpdate() {
  const Path path = updaterPath();
  if (!path) {
    KzLog::appendLogAndPrint("Unable to launch Software Update - path doesn't exist");
    return;
  }
  launchApplication(*path);
}

void KzSoftwareUpdate::automaticallyCheckForUpdates() {
  const Path path = updaterPath();
  if (!path) {
    KzLog::appendLogAndPrint("Unable to launch Software Update - path doesn't exist");
    return;
  }
  const std::optional<UpdaterBundle> bundle = openBundle(*path);
  if (!bundle) {
    KzLog::appendLogAndPrint("Unable to launch Software Update - updater bundle not found.");
    return;
  }
  if (!bundle->executable) {
    KzLog::appendLogAndPrint("Unable to launch Software Update - executable path doesn't exist");
    return;
  }
  KzTaskEx::runTaskAndReturn(*bundle->executable, {"-checkpath", moduleBundle().value_or("")});
}

KzSoftwareUpdate::ScopedLocations::ScopedLocations(Locations replaced) {
  std::lock_guard lock(locationsMutex);
  replacedLocations = std::move(replaced);
}

KzSoftwareUpdate::ScopedLocations::~ScopedLocations() {
  std::lock_guard lock(locationsMutex);
  replacedLocations = Locations();
}
