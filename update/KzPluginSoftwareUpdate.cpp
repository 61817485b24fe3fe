#include "update/KzPluginSoftwareUpdate.h"

#include "platform/Opener.h"
#include "platform/Bundle.h"
#include "platform/MainThread.h"
#include "platform/Override.h"
#include "platform/SystemLog.h"
#include "support/KzSoftwareUpdate.h"
#include "update/KzUpdateFeed.h"

#include <atomic>
#include <cstdlib>
#include <fmt/format.h>
#include <mutex>
#include <thread>

namespace {

using platform::plist::Value;

// The maker's web server. Its version property lists live under "/rss/appcasts/".
constexpr const char* defaultFeedServer = "https://www.orvanta.com";

const char* const alertTitle = "Skrivo Plugin Update Available";
const char* const downloadButton = "Download Update";
const char* const cancelButton = "Cancel";
// Shown in the message where the feed names no version text.
const char* const unknownVersionText = "unknown";

// Any object of this module: its address leads to the module's own bundle.
const char moduleAnchor = 0;

// An offer and the address of the feed that made it.
struct FeedOffer {
  std::string feedAddress;
  KzFeedOffer offer;
};

KzUpdateServices currentServices() {
  KzUpdateServices services = platform::override::Override<KzUpdateServices>::current();
  if (!services.bundleInfo) {
    services.bundleInfo = [] {
      const std::optional<platform::bundle::LoadedCode> code = platform::bundle::codeAt(&moduleAnchor);
      return code && code->bundle ? std::optional(code->bundle->info) : std::nullopt;
    };
  }
  if (!services.alert) {
    services.alert = platform::alerts::showAlertPanel;
  }
  if (!services.open) {
    services.open = platform::opener::openAddress;
  }
  if (!services.fetch) {
    services.fetch = platform::web::readWebDocument;
  }
  if (services.defaultFeedServer.empty()) {
    services.defaultFeedServer = defaultFeedServer;
  }
  return services;
}

// The one check thread: started by checkForUpdates, stopped and joined by stopUpdateCheck
// or, at the latest, when the module's static objects go.
struct CheckThread {
  std::mutex mutex;
  std::jthread thread;
  std::shared_ptr<std::atomic<bool>> finished;
};

CheckThread checkThread;

// The text at `key` of the bundle's information, when it is text.
const std::string* textAt(const std::optional<Value>& info, std::string_view key) {
  const Value* value = info ? info->find(key) : nullptr;
  return value ? value->string() : nullptr;
}

// An appcast that cannot be fetched or read ends the check.
std::optional<FeedOffer> fetchAppcast(const std::string& address, const KzUpdateServices& services,
                                      std::stop_token stop) {
  const std::optional<std::string> body =
      services.fetch({.address = address, .limits = services.limits, .noCache = true}, stop);
  const std::optional<KzFeedOffer> offer = body ? KzUpdateFeed::readAppcast(*body) : std::nullopt;
  if (!offer) {
    return std::nullopt;
  }
  return FeedOffer{address, *offer};
}

// A version list that cannot be fetched or read offers nothing without ending the check.
FeedOffer fetchVersionList(const std::string& address, const KzUpdateServices& services, std::stop_token stop) {
  const std::optional<std::string> body = services.fetch({.address = address, .limits = services.limits}, stop);
  return {address, body ? KzUpdateFeed::readVersionList(*body) : KzFeedOffer{}};
}

std::optional<FeedOffer> fetchFeed(const std::optional<Value>& info, const KzUpdateServices& services,
                                   std::stop_token stop) {
  const std::string* feedURL = textAt(info, "SUFeedURL");
  if (feedURL && !feedURL->empty()) {
    return fetchAppcast(*feedURL, services, stop);
  }
  const std::string* identifier = textAt(info, "CFBundleIdentifier");
  return fetchVersionList(services.defaultFeedServer +
                              fmt::format("/rss/appcasts/{}.xml", identifier ? *identifier : ""),
                          services, stop);
}

KzUpdateDetails detailsOf(const KzFeedOffer& offer) {
  return {.version = KzUpdateFeed::textOf(offer.version ? &*offer.version : nullptr),
          .versionString = offer.versionString,
          .url = offer.url};
}

// The user's "SUCheckAtStartup" = false in the shared preferences, or
// SKRIVO_NO_UPDATE_CHECK=1 in the environment for packagers and CI, turns the check off.
bool checkTurnedOff() {
  const char* variable = std::getenv("SKRIVO_NO_UPDATE_CHECK");
  return (variable && std::string_view(variable) == "1") || !KzSoftwareUpdate::checksAtStartup();
}

} // namespace

void KzPluginSoftwareUpdate::checkForUpdates() {
  if (checkTurnedOff()) {
    return;
  }
  std::lock_guard lock(checkThread.mutex);
  if (checkThread.finished && !*checkThread.finished) {
    return;
  }
  if (checkThread.thread.joinable()) {
    checkThread.thread.join();
  }
  auto finished = std::make_shared<std::atomic<bool>>(false);
  checkThread.finished = finished;
  checkThread.thread = std::jthread([finished](std::stop_token stop) {
    checkForUpdatesOnThread(stop);
    *finished = true;
  });
}

void KzPluginSoftwareUpdate::checkForUpdatesOnThread(std::stop_token stop) {
  const KzUpdateServices services = currentServices();
  const std::optional<Value> info = services.bundleInfo();
  const Value* currentVersion = info ? info->find("CFBundleVersion") : nullptr;
  platform::systemlog::systemLog(
      fmt::format("version: {}", KzUpdateFeed::textOf(currentVersion).value_or("(null)")));

  const std::optional<FeedOffer> fetched = fetchFeed(info, services, stop);
  if (!fetched || stop.stop_requested()) {
    return;
  }
  platform::systemlog::systemLog(fmt::format("url: {}", fetched->feedAddress));

  // Only the leading whole numbers count, so 1.5 is no update for 1.
  const KzFeedOffer& offer = fetched->offer;
  const int64_t offered = platform::bundle::versionNumber(offer.version ? &*offer.version : nullptr);
  if (offered <= platform::bundle::versionNumber(currentVersion)) {
    return;
  }
  showUpdateAlert(detailsOf(offer), stop);
}

void KzPluginSoftwareUpdate::showUpdateAlert(const KzUpdateDetails& details, std::stop_token stop) {
  const KzUpdateServices services = currentServices();
  const std::string message = fmt::format("Version {} is now available. Download now?",
                                          details.versionString.value_or(unknownVersionText));
  const platform::alerts::Alert alert{alertTitle, message, downloadButton, cancelButton};
  // A modal panel belongs to the host's main thread, so it starts there; its answer is
  // awaited here, so that a panel nobody answers holds no thread of the host's.
  std::optional<platform::alerts::PendingAnswer> pending;
  if (!platform::mainthread::runOnMainThreadAndWait([&] { pending = services.alert(alert); }, stop)) {
    return;
  }
  const std::optional<platform::alerts::AlertAnswer> answer = pending ? (*pending)(stop) : std::nullopt;
  if (!answer) {
    // With no panel the user still finds the offer in the log; it counts as Cancel.
    platform::systemlog::systemLog(std::string(alertTitle) + ": " + message);
    return;
  }
  if (*answer != platform::alerts::AlertAnswer::defaultButton || stop.stop_requested()) {
    return;
  }
  // Only a web address goes to the default handler: a file: or any other address from
  // the feed opens nothing.
  if (details.url && platform::web::isWebAddress(*details.url)) {
    platform::mainthread::runOnMainThreadAndWait([&] { services.open(*details.url, stop); }, stop);
  }
}

void KzPluginSoftwareUpdate::stopUpdateCheck() {
  std::jthread running;
  {
    std::lock_guard lock(checkThread.mutex);
    if (checkThread.thread.get_id() == std::this_thread::get_id()) {
      // Called from within the check: it ends by itself once the stop is seen.
      checkThread.thread.request_stop();
      return;
    }
    running = std::move(checkThread.thread);
    checkThread.finished.reset();
  }
  running.request_stop();
  if (running.joinable()) {
    running.join();
  }
}
