#pragma once

#include "Fixtures.h"
#include "TestHttpServer.h"

#include "platform/Override.h"
#include "update/KzPluginSoftwareUpdate.h"

#include <optional>

// The services of the checks while a test runs.
using ScopedServices = std::optional<platform::override::Override<KzUpdateServices>::Scoped>;

// Serves the one-item appcast (version 42) on `server` and returns the services of a
// plug-in at version 41 that reads it, with `alert` and `open` as given (empty: real).
inline KzUpdateServices servicesOfferingAnUpdate(TestHttpServer& server, decltype(KzUpdateServices::alert) alert,
                                                 decltype(KzUpdateServices::open) open) {
  using platform::plist::Value;
  server.serve("/appcast.xml", {200, fixture("appcast-one-item.xml")});
  const Value info{platform::plist::Dictionary{{"CFBundleVersion", Value{std::string("41")}},
                                               {"SUFeedURL", Value{server.address("/appcast.xml")}}}};
  return {
      .bundleInfo = [info] { return std::optional<Value>(info); },
      .alert = std::move(alert),
      .open = std::move(open),
      .defaultFeedServer = {},
      .limits = {},
      .fetch = {},
  };
}
