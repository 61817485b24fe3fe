#include "netmidi/ReorderWindow.h"

#include <algorithm>

namespace netmidi {

ReorderWindow::Sequence ReorderWindow::widen(std::uint16_t sequence) const {
  return next_ + static_cast<Sequence>(static_cast<std::int16_t>(sequence - static_cast<std::uint16_t>(next_)));
}

ReorderWindow::Taken ReorderWindow::take(Packet packet, Clock::time_point now) {
  Taken taken;
  if (!started_) {
    started_ = true;
    next_ = newest_ = packet.sequence;
  }
  const Sequence sequence = widen(packet.sequence);
  if (static_cast<std::int32_t>(sequence - next_) < 0 || held_.contains(sequence)) {
    taken.late = true;
    return taken;
  }
  taken.newest = static_cast<std::int32_t>(sequence - newest_) >= 0;
  newest_ = std::max(newest_, sequence, [](Sequence a, Sequence b) { return static_cast<std::int32_t>(a - b) < 0; });
  if (sequence != next_ && !packet.journal.empty()) {
    // Its journal repairs whatever is missing before it: what waits before it plays first.
    while (!held_.empty() && held_.begin()->first < sequence) {
      releaseFirstRun(taken.ready);
    }
    next_ = sequence;
  }
  held_.emplace(sequence, Held{std::move(packet), now});
  releaseInOrder(taken.ready);
  if (held_.size() > maxHeld) {
    releaseFirstRun(taken.ready);
  }
  return taken;
}

// What follows on from the last packet played.
void ReorderWindow::releaseInOrder(std::vector<Packet>& out) {
  for (auto first = held_.begin(); first != held_.end() && first->first == next_; first = held_.begin()) {
    out.push_back(std::move(first->second.packet));
    held_.erase(first);
    ++next_;
  }
}

// Gives up on the first gap: the run after it plays.
void ReorderWindow::releaseFirstRun(std::vector<Packet>& out) {
  next_ = held_.begin()->first;
  releaseInOrder(out);
}

std::vector<ReorderWindow::Packet> ReorderWindow::expire(Clock::time_point now) {
  std::vector<Packet> out;
  while (const std::optional<Clock::time_point> due = nextExpiry()) {
    if (*due > now) {
      break;
    }
    releaseFirstRun(out);
  }
  return out;
}

// A gap has waited since the first packet behind it came, the one held longest.
std::optional<ReorderWindow::Clock::time_point> ReorderWindow::nextExpiry() const {
  if (held_.empty()) {
    return std::nullopt;
  }
  const auto oldest = std::min_element(held_.begin(), held_.end(),
                                       [](const auto& a, const auto& b) { return a.second.since < b.second.since; });
  return oldest->second.since + window;
}

} // namespace netmidi
