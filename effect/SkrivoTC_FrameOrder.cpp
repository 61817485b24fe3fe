#include "effect/SkrivoTC_FrameOrder.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace skrivo {

FrameOrder::FrameOrder(Settings settings) : settings_(settings) {}

[[gnu::hot]] void FrameOrder::arrive(FrameSends sends, OrderClock::time_point now) {
  const int64_t frame = sends.frame;
  const bool waiting = std::any_of(pending_.begin(), pending_.end(),
                                   [&](const Waiting& entry) { return entry.sends.frame == frame; });
  if (waiting || (last_ && frame == *last_)) {
    return;
  }
  // The first frame waits too: with several threads, the one before it may come next.
  if (last_ && frame == *last_ + direction_) {
    send(std::move(sends));
    sendFollowing();
    return;
  }
  pending_.push_back({std::move(sends), now + settings_.hold, sent_});
  if (pending_.size() > settings_.window) {
    resolveGap();
  }
}

[[gnu::hot]] bool FrameOrder::passAtOnce(int64_t frame, OrderClock::time_point now) {
  if (!last_ || frame != *last_ + direction_ || !pending_.empty() || !outbound_.empty() || now < nextSend_) {
    return false;
  }
  last_ = frame;
  ++sent_;
  nextSend_ = now + settings_.spacing;
  return true;
}

[[gnu::hot]] std::optional<OrderClock::time_point> FrameOrder::nextDue() const {
  std::optional<OrderClock::time_point> due;
  if (!outbound_.empty()) {
    due = nextSend_;
  }
  for (const Waiting& entry : pending_) {
    due = due ? std::min(*due, entry.deadline) : entry.deadline;
  }
  return due;
}

[[gnu::hot]] void FrameOrder::resolveGaps(OrderClock::time_point now) {
  while (std::any_of(pending_.begin(), pending_.end(), [&](const Waiting& entry) { return entry.deadline <= now; })) {
    resolveGap();
  }
}

// The wait for the frames before a waiting one is over.
void FrameOrder::resolveGap() {
  dropLate();
  if (pending_.empty()) {
    return;
  }
  if (!last_) {
    direction_ = chooseDirection();
    const auto first = std::min_element(pending_.begin(), pending_.end(), [&](const Waiting& a, const Waiting& b) {
      return (a.sends.frame - b.sends.frame) * direction_ < 0;
    });
    sendWaiting(first);
    return;
  }
  const bool anyAhead = std::any_of(pending_.begin(), pending_.end(), [&](const Waiting& entry) { return ahead(entry.sends.frame); });
  if (!anyAhead) {
    direction_ = chooseDirection();
    skipped_.clear();
  }
  // The nearest frame in the direction of play: past the last one sent when any
  // lies ahead, else the first of the new run.
  const auto first = std::min_element(pending_.begin(), pending_.end(), [&](const Waiting& a, const Waiting& b) {
    const bool aheadA = ahead(a.sends.frame);
    if (aheadA != ahead(b.sends.frame)) {
      return anyAhead ? aheadA : !aheadA;
    }
    return (a.sends.frame - b.sends.frame) * direction_ < 0;
  });
  sendWaiting(first);
}

// Frames behind the last one sent that came too late: those that came while the
// play went on past them, and those of a skipped gap when no frame shown
// already waits beside them, so the play has not turned.
void FrameOrder::dropLate() {
  if (!last_) {
    return;
  }
  std::erase_if(pending_, [&](const Waiting& entry) { return !ahead(entry.sends.frame) && entry.sentBefore < sent_; });
  const bool turned = std::any_of(pending_.begin(), pending_.end(), [&](const Waiting& entry) {
    return !ahead(entry.sends.frame) && !skipped(entry.sends.frame);
  });
  if (!turned) {
    std::erase_if(pending_, [&](const Waiting& entry) { return !ahead(entry.sends.frame); });
  }
}

bool FrameOrder::skipped(int64_t frame) const {
  const int64_t behind = (*last_ - frame) * direction_;
  return behind > 0 && behind <= static_cast<int64_t>(settings_.window) &&
         std::any_of(skipped_.begin(), skipped_.end(),
                     [&](const auto& gap) { return frame >= gap.first && frame <= gap.second; });
}

// Before `frame` is sent: the frames between it and the last one sent, when it
// lies past the next one, are skipped; gaps too far behind to be filled go.
[[gnu::hot]] void FrameOrder::noteSkipped(int64_t frame) {
  if (!last_ || !ahead(frame) || frame == *last_ + direction_) {
    return;
  }
  skipped_.emplace_back(std::min(*last_, frame - direction_) + (direction_ > 0 ? 1 : 0),
                        std::max(*last_, frame - direction_) - (direction_ > 0 ? 0 : 1));
  const auto far = [&](const std::pair<int64_t, int64_t>& gap) {
    const int64_t nearest = direction_ > 0 ? gap.second : gap.first;
    return (frame - nearest) * direction_ > static_cast<int64_t>(settings_.window);
  };
  std::erase_if(skipped_, far);
}

void FrameOrder::sendWaiting(std::vector<Waiting>::iterator entry) {
  FrameSends sends = std::move(entry->sends);
  pending_.erase(entry);
  send(std::move(sends));
  sendFollowing();
}

// Which way the frames waiting behind the last one sent run: by the trend of
// their numbers over the bursts they came in (robust to a few swapped by the
// threads). Frames of one burst were rendered at once, so their order tells
// nothing: a single burst near the last frame is a step back, one far off a
// seek, and with none sent the start of a play; after those a play goes forwards.
int FrameOrder::chooseDirection() const {
  const std::vector<std::size_t> bursts = burstIndices();
  if (bursts.back() == 0 && !last_) {
    return 1;
  }
  if (bursts.back() == 0) {
    const auto nearest = std::min_element(pending_.begin(), pending_.end(), [&](const Waiting& a, const Waiting& b) {
      return std::abs(a.sends.frame - *last_) < std::abs(b.sends.frame - *last_);
    });
    const int64_t step = nearest->sends.frame - *last_;
    return step < 0 && -step <= static_cast<int64_t>(settings_.window) ? -1 : 1;
  }
  double meanBurst = 0;
  double meanFrame = 0;
  for (std::size_t i = 0; i < pending_.size(); ++i) {
    meanBurst += static_cast<double>(bursts[i]);
    meanFrame += static_cast<double>(pending_[i].sends.frame);
  }
  meanBurst /= static_cast<double>(pending_.size());
  meanFrame /= static_cast<double>(pending_.size());
  double trend = 0;
  for (std::size_t i = 0; i < pending_.size(); ++i) {
    trend += (static_cast<double>(bursts[i]) - meanBurst) * (static_cast<double>(pending_[i].sends.frame) - meanFrame);
  }
  return trend < 0 ? -1 : 1;
}

// For each frame waiting, the burst it came in, counted from 0: a frame that
// came within `spacing` of the one before (deadlines keep the arrivals'
// spacing) belongs to that one's burst. A play on one thread never sends frames
// that close: the pace is twice the fastest real-time rate.
std::vector<std::size_t> FrameOrder::burstIndices() const {
  std::vector<std::size_t> bursts(pending_.size(), 0);
  for (std::size_t i = 1; i < pending_.size(); ++i) {
    const bool together = pending_[i].deadline - pending_[i - 1].deadline <= settings_.spacing;
    bursts[i] = bursts[i - 1] + (together ? 0 : 1);
  }
  return bursts;
}

[[gnu::hot]] void FrameOrder::send(FrameSends sends) {
  noteSkipped(sends.frame);
  last_ = sends.frame;
  ++sent_;
  outbound_.push_back(std::move(sends));
  if (outbound_.size() > settings_.backlog) {
    outbound_.pop_front();
    ++dropped_;
  }
}

// The frames waiting that now follow on, one after another.
[[gnu::hot]] void FrameOrder::sendFollowing() {
  for (;;) {
    const auto next = std::find_if(pending_.begin(), pending_.end(),
                                   [&](const Waiting& entry) { return entry.sends.frame == *last_ + direction_; });
    if (next == pending_.end()) {
      return;
    }
    FrameSends sends = std::move(next->sends);
    pending_.erase(next);
    send(std::move(sends));
  }
}

} // namespace skrivo
