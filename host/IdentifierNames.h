#pragma once

#include "acf/ACFTypes.h"

#include <string>
#include <string_view>
#include <vector>

namespace host {

// The GUID text of an identifier, "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX".
std::string uidText(const _acfUID& uid);

// Names for identifiers, so that recorded calls and descriptions read as the
// module's source does. Starts with every identifier of the host.
class IdentifierNames {
public:
  IdentifierNames();

  // Names an identifier of a module; a later name for the same one wins.
  void add(const _acfUID& uid, std::string name);

  // The name of `uid`, or its GUID text in braces when it has none.
  std::string nameOf(const _acfUID& uid) const;
  bool knows(const _acfUID& uid) const;

private:
  struct Entry {
    _acfUID uid;
    std::string name;
  };
  const Entry* find(const _acfUID& uid) const;

  std::vector<Entry> entries_;
};

// A result code by name and value, "ACF_E_POINTER (0x80000005)".
std::string resultText(ACFRESULT result);

} // namespace host
