#include "support/KzSoftwareUpdate.h"

#include "platform/Bundle.h"
#include "platform/Override.h"
#include "platform/Process.h"
#include "support/KzException.h"
#include "support/KzLocalPaths.h"
#include "support/KzLog.h"
#include "support/KzTaskEx.h"

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using Path = std::optional<std::string>;

constexpr const char* updaterName = "Orvanta Software Update.app";

KzSoftwareUpdate::Locations locations() { return platform::override::Override<KzSoftwareUpdate::Locations>::current(); }

Path installedUpdater() {
  const std::string replaced = locations().applicationsFolder;
  const Path folder = replaced.empty() ? KzLocalPaths::applicationDirectory(false) : Path(replaced);
  return KzLocalPaths::join(KzLocalPaths::join(folder, "Orvanta"), updaterName);
}

// The bundle that holds this code, or for a program outside any bundle the folder it
// lies in.
Path moduleBundle() {
  const std::string replaced = locations().moduleBundle;
  if (!replaced.empty()) {
    return replaced;
  }
  static const char anchor = 0;
  const std::optional<platform::bundle::LoadedCode> code = platform::bundle::codeAt(&anchor);
  if (!code) {
    return std::nullopt;
  }
  return (code->bundle ? code->bundle->folder : code->file.parent_path()).string();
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
  const std::optional<platform::bundle::Bundle> found = platform::bundle::bundleAt(*bundle);
  return found ? platform::bundle::versionNumber(found->info.find("CFBundleVersion")) : 0;
}

// The resource updater copied whole, replacing an earlier copy; errors of the removal
// and of the copy leave a missing or stale copy, which the launch then reports. A resource
// that is a link is copied as the bundle it leads to: a copy of the link would lead
// nowhere, or elsewhere, from the copy's folder.
Path freshCopyOf(const std::string& resource) {
  const Path copy = KzLocalPaths::join(KzLocalPaths::privateTempFolder("Orvanta"), updaterName);
  if (copy) {
    std::error_code ignored;
    fs::remove_all(*copy, ignored);
    fs::copy(fs::canonical(resource, ignored), *copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks,
             ignored);
  }
  return copy;
}

void launchApplication(const std::string& path) {
  const std::optional<platform::bundle::Bundle> bundle = platform::bundle::bundleAt(path);
  if (!bundle || !bundle->executablePath()) {
    return;
  }
  try {
    platform::process::Process::start({.path = *bundle->executablePath(),
                                       .input = platform::process::Stream::nullDevice,
                                       .output = platform::process::Stream::nullDevice,
                                       .error = platform::process::Stream::nullDevice,
                                       .newSession = true,
                                       .detached = true});
  } catch (const std::exception&) {
    // The launch goes on by itself; its outcome is not examined.
  }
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
  if (checksAtStartup()) {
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
  const std::optional<platform::bundle::Bundle> bundle = platform::bundle::bundleAt(*path);
  if (!bundle) {
    KzLog::appendLogAndPrint("Unable to launch Software Update - updater bundle not found.");
    return;
  }
  if (!bundle->executablePath()) {
    KzLog::appendLogAndPrint("Unable to launch Software Update - executable path doesn't exist");
    return;
  }
  KzTaskEx::runTaskAndReturn(*bundle->executablePath(), {"-checkpath", moduleBundle().value_or("")});
}
