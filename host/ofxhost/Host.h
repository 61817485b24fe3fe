#pragma once

#include "host/ofxhost/PropertySet.h"
#include "ofx/api/OfxCore.h"

#include <set>
#include <stdexcept>
#include <string>

namespace host::ofxhost {

// A failure of the plug-in or of the host around it: the message says which call or file.
class HostError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// "kOfxStatFailed", or the number of a status that has no name.
std::string statusText(OfxStatus status);

// What a host may lack: tests of a plug-in in a poorer host than a full one.
struct HostSettings {
  std::set<std::string> withoutSuites;     // fetchSuite answers null for these
  std::set<std::string> withoutProperties; // left out of the host's, instances', clips' and images' sets
};

// The host as a plug-in sees it: its property set and its suites. Lives longer than every
// plug-in binary loaded with it.
class Host {
public:
  explicit Host(HostSettings settings = {});
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  OfxHost* ofxHost() { return &ofxHost_; }
  const HostSettings& settings() const { return settings_; }
  // Takes out of a set of the host's making what the settings leave out.
  void leaveOut(PropertySet& properties) const;

private:
  static const void* fetchSuite(OfxPropertySetHandle host, const char* name, int version);
  const void* suite(const std::string& name, int version) const;

  HostSettings settings_;
  PropertySet properties_;
  OfxHost ofxHost_;
};

} // namespace host::ofxhost
