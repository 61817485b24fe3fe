#pragma once

#include <cstdlib>

namespace skrivotest {

// A broken invariant aborts, which libFuzzer reports as a crash.
inline void check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

} // namespace skrivotest
