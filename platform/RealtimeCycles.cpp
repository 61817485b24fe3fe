#include "platform/RealtimeCycles.h"

#include <thread>

namespace platform::realtime {

CycleCounter::Waited CycleCounter::awaitIdle(const std::function<bool()>& busy,
                                             const std::function<bool()>& running) const {
  std::uint64_t last = ended();
  std::uint64_t idleSince = last;
  auto lastAnswer = std::chrono::steady_clock::now();
  while (true) {
    if (busy()) {
      idleSince = ended();
    } else if (ended() >= idleSince + 2) {
      return Waited::over;
    }
    if (!running()) {
      return Waited::stopped;
    }
    std::this_thread::sleep_for(poll);
    const std::uint64_t now = ended();
    const auto at = std::chrono::steady_clock::now();
    if (now != last) {
      last = now;
      lastAnswer = at;
    } else if (at - lastAnswer > answerTimeout) {
      return Waited::serverSilent;
    }
  }
}

} // namespace platform::realtime
