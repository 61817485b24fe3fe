#pragma once

#include "ofx/api/OfxCore.h"

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <variant>
#include <vector>

namespace host::ofxhost {

// One property: a type fixed when it is made, and as many values as its dimension.
using PropertyValues = std::variant<std::vector<void*>, std::vector<std::string>, std::vector<double>, std::vector<int>>;

// A property set as the property suite sees it. The host makes the properties of its own
// sets; a plug-in may add properties to its descriptors' sets by setting them. Reads and
// writes may come from any thread (renders read the instance's while the plug-in sets its
// own): each set has its own lock.
class PropertySet {
public:
  PropertySet() = default;
  PropertySet(const PropertySet& other);
  PropertySet& operator=(const PropertySet&) = delete;
  ~PropertySet() { magic_ = 0; }

  OfxPropertySetHandle handle() { return reinterpret_cast<OfxPropertySetHandle>(this); }
  // Null for a null or foreign handle.
  static PropertySet* fromHandle(OfxPropertySetHandle handle);

  // Whether a plug-in may add properties by setting them (a descriptor's set).
  void setGrowable(bool growable) { growable_ = growable; }

  void set(const std::string& name, PropertyValues values);
  void setString(const std::string& name, std::string value) { set(name, std::vector{std::move(value)}); }
  void setStrings(const std::string& name, std::initializer_list<std::string> values) {
    set(name, std::vector<std::string>(values));
  }
  void setInt(const std::string& name, int value) { set(name, std::vector{value}); }
  void setInts(const std::string& name, std::initializer_list<int> values) { set(name, std::vector<int>(values)); }
  void setDouble(const std::string& name, double value) { set(name, std::vector{value}); }
  void setDoubles(const std::string& name, std::initializer_list<double> values) {
    set(name, std::vector<double>(values));
  }
  void setPointer(const std::string& name, void* value) { set(name, std::vector{value}); }
  void remove(const std::string& name);

  std::optional<PropertyValues> get(const std::string& name) const;
  std::optional<std::string> string(const std::string& name, std::size_t index = 0) const;
  std::optional<int> integer(const std::string& name, std::size_t index = 0) const;
  std::optional<double> real(const std::string& name, std::size_t index = 0) const;
  std::vector<std::string> strings(const std::string& name) const;
  // Every property, by name.
  std::map<std::string, PropertyValues> all() const;

  // The property suite's calls, each a status.
  template <class T>
  OfxStatus write(const char* name, int index, const T& value);
  template <class T>
  OfxStatus read(const char* name, int index, T* value) const;
  OfxStatus dimension(const char* name, int* count) const;
  OfxStatus reset(const char* name);

private:
  static constexpr std::uint32_t kMagic = 0x0F7850E7;

  std::uint32_t magic_ = kMagic;
  bool growable_ = false;
  mutable std::shared_mutex mutex_;
  std::map<std::string, PropertyValues> properties_;
  std::map<std::string, PropertyValues> defaults_; // what reset goes back to
};

// The property's values as text: strings quoted, numbers as they are, separated by ", ".
std::string valuesText(const PropertyValues& values);

} // namespace host::ofxhost
