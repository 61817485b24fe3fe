#pragma once

#include "platform/Alerts.h"
#include "platform/Plist.h"
#include "platform/Web.h"

#include <functional>
#include <optional>
#include <stop_token>
#include <string>

// The update that a feed offers. A field is empty where the feed gave none.
struct KzUpdateDetails {
  // The feed's version as read, as text; compared before the details are made.
  std::optional<std::string> version;
  // The version text to show.
  std::optional<std::string> versionString;
  // The download address.
  std::optional<std::string> url;
};

// What a check reads and how it reaches the user. Each part left empty uses the real
// service; tests replace parts through platform::override::Override<KzUpdateServices>.
struct KzUpdateServices {
  // The information dictionary of the plug-in's bundle; none when it cannot be read.
  std::function<std::optional<platform::plist::Value>()> bundleInfo;
  // Starts showing the alert, on the host's main thread; none when no panel can be shown.
  // The answer is awaited on the check's thread.
  std::function<std::optional<platform::alerts::PendingAnswer>(const platform::alerts::Alert&)> alert;
  // Opens a download address that has passed the address check; gives up on `stop`.
  std::function<void(const std::string& address, std::stop_token stop)> open;
  // Scheme and host of the default feed address, without a trailing "/".
  std::string defaultFeedServer;
  // Time-outs and size cap of each feed request.
  platform::web::WebRequestLimits limits;
  // Fetches the feed's document; none on any failure. Gives up on `stop`.
  std::function<std::optional<std::string>(const platform::web::WebRequest&, std::stop_token stop)> fetch;
};

// The background check of the update feed at module start and the alert that offers
// the download. Holds no data between checks.
class KzPluginSoftwareUpdate {
public:
  // Starts the check on a thread owned by the update check and returns at once. While
  // a check is still running, a further call starts none; none either when the user's
  // "SUCheckAtStartup" is false or SKRIVO_NO_UPDATE_CHECK is 1.
  static void checkForUpdates();

  // The whole check, on the calling thread. It gives up as soon as `stop` is requested.
  static void checkForUpdatesOnThread(std::stop_token stop = {});

  // Shows the alert for `details` and, on "Download Update", opens the download address
  // when it is a well-formed http or https address. Runs on the check's thread and
  // borrows the host's main thread only to start the panel and to open the address, so
  // a panel nobody answers holds no thread of the host's. The alert is given up, as
  // after "Cancel", when `stop` is requested.
  static void showUpdateAlert(const KzUpdateDetails& details, std::stop_token stop = {});

  // Stops a running check, gives up an alert still showing and joins the check's thread,
  // so that no code of the check runs afterwards. Called by the module's shutdown and
  // unload. Returns within about a second.
  static void stopUpdateCheck();
};
