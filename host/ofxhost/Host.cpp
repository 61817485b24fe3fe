/*
 * Presents this program to plug-ins as an OpenFX host: a property set saying what it supports, and
 * a function that hands out suites. That function is a plain C callback given only the host's
 * property set handle, so living hosts are registered in a table that maps the handle back to the
 * Host. Construction fills the set, applies the settings and then registers; destruction takes the
 * entry out again.
 */
#include "host/ofxhost/Host.h"

#include "host/Version.h"
#include "host/ofxhost/Suites.h"

#include <map>
#include <mutex>

namespace host::ofxhost {
namespace {

// The hosts alive, by the handle of their property set: fetchSuite is handed only that.
struct Hosts {
  // Guards the table, since hosts may come and go while a plug-in asks for a suite on another
  // thread.
  std::mutex mutex;
  std::map<OfxPropertySetHandle, const Host*> byHandle;
};

Hosts& hosts() {
  static Hosts all;
  return all;
}

void describeHost(PropertySet& properties) {
  properties.setString(kOfxPropType, kOfxTypeImageEffectHost);
  properties.setString(kOfxPropName, "com.orvanta.ofxhost");
  properties.setString(kOfxPropLabel, "ofxhost");
  // Versions are stored as separate numbers, here major 1 and minor 4.
  properties.setInts(kOfxPropAPIVersion, {1, 4});
  properties.setInts(kOfxPropVersion, {1, 0, 0});
  properties.setString(kOfxPropVersionLabel, host::kVersion);
  properties.setInt(kOfxImageEffectHostPropIsBackground, 0);
  // The zeros below are limits a plug-in can rely on: images come at full size, and one effect's
  // clips do not differ in depth or pixel aspect ratio.
  properties.setInt(kOfxImageEffectPropSupportsMultiResolution, 0);
  properties.setInt(kOfxImageEffectPropSupportsTiles, 1);
  properties.setInt(kOfxImageEffectPropTemporalClipAccess, 1);
  properties.setStrings(kOfxImageEffectPropSupportedComponents,
                        {kOfxImageComponentRGBA, kOfxImageComponentRGB, kOfxImageComponentAlpha});
  properties.setStrings(kOfxImageEffectPropSupportedContexts,
                        {kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral});
  properties.setStrings(kOfxImageEffectPropSupportedPixelDepths,
                        {kOfxBitDepthByte, kOfxBitDepthShort, kOfxBitDepthFloat});
  properties.setInt(kOfxImageEffectPropSupportsMultipleClipDepths, 0);
  properties.setInt(kOfxImageEffectPropSupportsMultipleClipPARs, 0);
  properties.setInt(kOfxImageEffectInstancePropSequentialRender, 0);
}

} // namespace

std::string statusText(OfxStatus status) {
  // The status value is the index into this table, so the order matters: 1 gives "kOfxStatFailed",
  // while -1 falls outside and gives "status -1".
  static const char* const names[] = {
      "kOfxStatOK",          "kOfxStatFailed",        "kOfxStatErrFatal",          "kOfxStatErrUnknown",
      "kOfxStatErrMissingHostFeature", "kOfxStatErrUnsupported", "kOfxStatErrExists", "kOfxStatErrFormat",
      "kOfxStatErrMemory",   "kOfxStatErrBadHandle",  "kOfxStatErrBadIndex",       "kOfxStatErrValue",
      "kOfxStatReplyYes",    "kOfxStatReplyNo",       "kOfxStatReplyDefault",
  };
  if (status >= 0 && static_cast<std::size_t>(status) < std::size(names)) {
    return names[status];
  }
  return status == kOfxStatErrImageFormat ? "kOfxStatErrImageFormat" : "status " + std::to_string(status);
}

Host::Host(HostSettings settings) : settings_(std::move(settings)) {
  describeHost(properties_);
  // This has to follow describeHost, which would otherwise put the removed properties back.
  leaveOut(properties_);
  ofxHost_ = {properties_.handle(), &Host::fetchSuite};
  Hosts& all = hosts();
  std::lock_guard lock(all.mutex);
  all.byHandle.emplace(properties_.handle(), this);
}

Host::~Host() {
  Hosts& all = hosts();
  std::lock_guard lock(all.mutex);
  all.byHandle.erase(properties_.handle());
}

void Host::leaveOut(PropertySet& properties) const {
  for (const std::string& name : settings_.withoutProperties) {
    properties.remove(name);
  }
}

const void* Host::fetchSuite(OfxPropertySetHandle handle, const char* name, int version) {
  Hosts& all = hosts();
  std::lock_guard lock(all.mutex);
  const auto found = all.byHandle.find(handle);
  // An unknown handle or a null name answers null; the name is tested before it is turned into a
  // std::string, which must not be built from null.
  return found != all.byHandle.end() && name ? found->second->suite(name, version) : nullptr;
}

const void* Host::suite(const std::string& name, int version) const {
  // A suite is withheld by name alone, so all its versions go together.
  if (settings_.withoutSuites.contains(name)) {
    return nullptr;
  }
  // The key is the exact pair of name and version, with no fallback to a lower one: the message
  // suite exists as 1 and 2, and a request for 3 gives null.
  const std::map<std::pair<std::string, int>, const void*> suites{
      {{kOfxPropertySuite, 1}, &propertySuite()},       {{kOfxParameterSuite, 1}, &parameterSuite()},
      {{kOfxImageEffectSuite, 1}, &imageEffectSuite()}, {{kOfxMemorySuite, 1}, &memorySuite()},
      {{kOfxMultiThreadSuite, 1}, &multiThreadSuite()}, {{kOfxMessageSuite, 1}, &messageSuiteV1()},
      {{kOfxMessageSuite, 2}, &messageSuiteV2()},
  };
  const auto found = suites.find({name, version});
  return found == suites.end() ? nullptr : found->second;
}

} // namespace host::ofxhost
