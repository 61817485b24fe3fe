/*
 * Holds named lists of values, each list of one type, in two maps: the values as they stand and
 * the defaults that a reset puts back. The host fills a set through set() and reads copies through
 * get() and the typed getters built on it, which answer nullopt or an empty list when a property
 * is missing or of another type. The plug-in's side, write, read, dimension and reset, answers
 * with a status instead. Changes hold the set's lock exclusively, while readers share it.
 */
#include "host/ofxhost/PropertySet.h"

#include <cstdio>
#include <mutex>

namespace host::ofxhost {
namespace {

// The stored form of a value the suite hands in: strings are kept as copies.
template <class T>
struct Stored {
  using type = T;
};
template <>
struct Stored<const char*> {
  using type = std::string;
};

template <class T>
typename Stored<T>::type stored(const T& value) {
  if constexpr (std::is_same_v<T, const char*>) {
    // A null string is stored as an empty one, since building a std::string from a null pointer is
    // undefined.
    return value ? std::string(value) : std::string();
  } else {
    return value;
  }
}

template <class T>
void handOut(const T& value, T* out) {
  *out = value;
}
// The plug-in gets a pointer into the set's own string, not a copy, so it holds only until that
// value is replaced or removed. The suite's type is char**, hence the cast.
void handOut(const std::string& value, char** out) { *out = const_cast<char*>(value.c_str()); }

} // namespace

PropertySet::PropertySet(const PropertySet& other) {
  // Only the other set needs locking, as nobody else can hold this one yet.
  std::shared_lock lock(other.mutex_);
  growable_ = other.growable_;
  properties_ = other.properties_;
  defaults_ = other.defaults_;
}

PropertySet* PropertySet::fromHandle(OfxPropertySetHandle handle) {
  auto* set = reinterpret_cast<PropertySet*>(handle);
  return set && set->magic_ == kMagic ? set : nullptr;
}

void PropertySet::set(const std::string& name, PropertyValues values) {
  std::unique_lock lock(mutex_);
  // The first set of a name also fixes its default, and later ones leave it alone: after setting 1
  // and then 2, get gives 2 and reset brings back 1. The default must be copied before the next
  // line moves `values` away.
  defaults_.try_emplace(name, values);
  properties_.insert_or_assign(name, std::move(values));
}

void PropertySet::remove(const std::string& name) {
  std::unique_lock lock(mutex_);
  properties_.erase(name);
  // The default goes too, so a later reset answers kOfxStatErrUnknown and the next set fixes a new
  // default.
  defaults_.erase(name);
}

std::optional<PropertyValues> PropertySet::get(const std::string& name) const {
  std::shared_lock lock(mutex_);
  const auto found = properties_.find(name);
  return found == properties_.end() ? std::nullopt : std::optional(found->second);
}

namespace {

template <class T>
std::optional<T> valueAt(const std::optional<PropertyValues>& values, std::size_t index) {
  const auto* typed = values ? std::get_if<std::vector<T>>(&*values) : nullptr;
  return typed && index < typed->size() ? std::optional((*typed)[index]) : std::nullopt;
}

} // namespace

std::optional<std::string> PropertySet::string(const std::string& name, std::size_t index) const {
  return valueAt<std::string>(get(name), index);
}

std::optional<int> PropertySet::integer(const std::string& name, std::size_t index) const {
  return valueAt<int>(get(name), index);
}

std::optional<double> PropertySet::real(const std::string& name, std::size_t index) const {
  return valueAt<double>(get(name), index);
}

std::vector<std::string> PropertySet::strings(const std::string& name) const {
  const std::optional<PropertyValues> values = get(name);
  const auto* typed = values ? std::get_if<std::vector<std::string>>(&*values) : nullptr;
  return typed ? *typed : std::vector<std::string>();
}

std::map<std::string, PropertyValues> PropertySet::all() const {
  std::shared_lock lock(mutex_);
  return properties_;
}

template <class T>
OfxStatus PropertySet::write(const char* name, int index, const T& value) {
  using Value = typename Stored<T>::type;
  if (!name) {
    return kOfxStatErrUnknown;
  }
  if (index < 0) {
    return kOfxStatErrBadIndex;
  }
  std::unique_lock lock(mutex_);
  auto found = properties_.find(name);
  if (found == properties_.end()) {
    if (!growable_) {
      return kOfxStatErrUnknown;
    }
    // A property the plug-in adds takes its type from this first write and starts with no values.
    // Its default is the empty list, so a reset empties it.
    found = properties_.emplace(name, std::vector<Value>()).first;
    defaults_.emplace(name, std::vector<Value>());
  }
  auto* typed = std::get_if<std::vector<Value>>(&found->second);
  if (!typed) {
    return kOfxStatErrValue;
  }
  // A plug-in fills a property of many values one index after another.
  const auto at = static_cast<std::size_t>(index);
  // With two values held, index 1 replaces the second, 2 appends a third and 3 is refused, so no
  // gap can arise.
  if (at > typed->size()) {
    return kOfxStatErrBadIndex;
  }
  if (at == typed->size()) {
    typed->push_back(stored(value));
  } else {
    (*typed)[at] = stored(value);
  }
  return kOfxStatOK;
}

template <class T>
OfxStatus PropertySet::read(const char* name, int index, T* value) const {
  using Value = std::conditional_t<std::is_same_v<T, char*>, std::string, T>;
  if (!name || !value) {
    return !name ? kOfxStatErrUnknown : kOfxStatErrValue;
  }
  std::shared_lock lock(mutex_);
  const auto found = properties_.find(name);
  if (found == properties_.end()) {
    return kOfxStatErrUnknown;
  }
  const auto* typed = std::get_if<std::vector<Value>>(&found->second);
  if (!typed) {
    return kOfxStatErrValue;
  }
  if (index < 0 || static_cast<std::size_t>(index) >= typed->size()) {
    return kOfxStatErrBadIndex;
  }
  handOut((*typed)[static_cast<std::size_t>(index)], value);
  return kOfxStatOK;
}

// The templates are defined in this file, so other files can link only against the types
// instantiated here; a further type needs its own pair of lines.
template OfxStatus PropertySet::write(const char*, int, void* const&);
template OfxStatus PropertySet::write(const char*, int, const char* const&);
template OfxStatus PropertySet::write(const char*, int, const double&);
template OfxStatus PropertySet::write(const char*, int, const int&);
template OfxStatus PropertySet::read(const char*, int, void**) const;
template OfxStatus PropertySet::read(const char*, int, char**) const;
template OfxStatus PropertySet::read(const char*, int, double*) const;
template OfxStatus PropertySet::read(const char*, int, int*) const;

OfxStatus PropertySet::dimension(const char* name, int* count) const {
  if (!name || !count) {
    return !name ? kOfxStatErrUnknown : kOfxStatErrValue;
  }
  std::shared_lock lock(mutex_);
  const auto found = properties_.find(name);
  if (found == properties_.end()) {
    return kOfxStatErrUnknown;
  }
  *count = static_cast<int>(std::visit([](const auto& values) { return values.size(); }, found->second));
  return kOfxStatOK;
}

OfxStatus PropertySet::reset(const char* name) {
  if (!name) {
    return kOfxStatErrUnknown;
  }
  std::unique_lock lock(mutex_);
  const auto found = defaults_.find(name);
  if (found == defaults_.end()) {
    return kOfxStatErrUnknown;
  }
  // Copied, so the default remains for the next reset. The count goes back as well: a property set
  // to {1} and written up to {1, 2} holds {1} again.
  properties_.insert_or_assign(name, found->second);
  return kOfxStatOK;
}

std::string valuesText(const PropertyValues& values) {
  std::string text;
  std::visit(
      [&text](const auto& list) {
        for (const auto& value : list) {
          // The text is empty only before the first value, since even an empty string adds its two
          // quotes. The integers 1 and 2 give 1, 2 with no separator at either end.
          text += text.empty() ? "" : ", ";
          using Value = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<Value, std::string>) {
            text += "\"" + value + "\"";
          } else if constexpr (std::is_same_v<Value, void*>) {
            text += value ? "(pointer)" : "null";
          } else if constexpr (std::is_same_v<Value, double>) {
            char number[32];
            // Six significant digits at most: 0.5 stays 0.5, and 1234567.0 becomes 1.23457e+06.
            std::snprintf(number, sizeof number, "%g", value);
            text += number;
          } else {
            text += std::to_string(value);
          }
        }
      },
      values);
  return text.empty() ? "(none)" : text;
}

} // namespace host::ofxhost
