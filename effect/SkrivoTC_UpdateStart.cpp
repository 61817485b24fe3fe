/*
 * Starts the update check for whichever caller first flips an atomic flag; stopping leaves it set,
 * so later calls start nothing.
 */
#include "effect/SkrivoTC_UpdateStart.h"

#include "update/KzPluginSoftwareUpdate.h"

#include <atomic>

namespace skrivo {
namespace {

std::atomic<bool> updateCheckStarted{false};

} // namespace

void startUpdateCheckOnce() {
  if (!updateCheckStarted.exchange(true)) {
    KzPluginSoftwareUpdate::checkForUpdates();
  }
}

void stopUpdateCheck() { KzPluginSoftwareUpdate::stopUpdateCheck(); }

} // namespace skrivo
