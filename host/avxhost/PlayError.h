#pragma once

#include "acf/ACFTypes.h"
#include "host/IdentifierNames.h"

#include <stdexcept>
#include <string>

namespace host::avxhost {

// A failure of the module or of the host around it during `avxhost play`: the message says which call.
class PlayError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Throws PlayError naming `call` when the module's answer is a failure.
inline void check(ACFRESULT result, const std::string& call) {
  if (ACFFailed(result)) {
    throw PlayError(call + " failed with " + host::resultText(result));
  }
}

} // namespace host::avxhost
