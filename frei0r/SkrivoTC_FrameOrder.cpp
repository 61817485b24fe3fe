#include "frei0r/SkrivoTC_FrameOrder.h"

#include <algorithm>
#include <utility>

namespace skrivo {

FrameOrder::FrameOrder(Settings settings) : settings_(settings) {}

void FrameOrder::arrive(FrameSends sends, OrderClock::time_point now) {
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

std::optional<OrderClock::time_point> FrameOrder::nextDue() const {
  std::optional<OrderClock::time_point> due;
  if (!outbound_.empty()) {
    due = nextSend_;
  }
  for (const Waiting& entry : pending_) {
    due = due ? std::min(*due, entry.deadline) : entry.deadline;
  }
  return due;
}

void FrameOrder::resolveGaps(OrderClock::time_point now) {
  while (std::any_of(pending_.begin(), pending_.end(), [&](const Waiting& entry) { return entry.deadline <= now; })) {
    resolveGap();
  }
}

// The wait for the frames before a waiting one is over.
void FrameOrder::resolveGap() {
  // Behind the last frame sent while the play went on: a frame that came too late.
  std::erase_if(pending_,
                [&](const Waiting& entry) { return last_ && !ahead(entry.sends.frame) && entry.sentBefore < sent_; });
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

void FrameOrder::sendWaiting(std::vector<Waiting>::iterator entry) {
  FrameSends sends = std::move(entry->sends);
  pending_.erase(entry);
  send(std::move(sends));
  sendFollowing();
}

// Which way the frames waiting behind the last one sent run: by the trend of
// their numbers over their arrival (robust to a few swapped by the threads);
// a single frame near the last one is a step back, one far off a seek, after
// which a play goes forwards.
int FrameOrder::chooseDirection() const {
  if (pending_.size() == 1 && !last_) {
    return 1;
  }
  if (pending_.size() == 1) {
    const int64_t step = pending_.front().sends.frame - *last_;
    return step < 0 && -step <= static_cast<int64_t>(settings_.window) ? -1 : 1;
  }
  double meanIndex = 0;
  double meanFrame = 0;
  for (std::size_t i = 0; i < pending_.size(); ++i) {
    meanIndex += static_cast<double>(i);
    meanFrame += static_cast<double>(pending_[i].sends.frame);
  }
  meanIndex /= static_cast<double>(pending_.size());
  meanFrame /= static_cast<double>(pending_.size());
  double trend = 0;
  for (std::size_t i = 0; i < pending_.size(); ++i) {
    trend += (static_cast<double>(i) - meanIndex) * (static_cast<double>(pending_[i].sends.frame) - meanFrame);
  }
  return trend < 0 ? -1 : 1;
}

void FrameOrder::send(FrameSends sends) {
  last_ = sends.frame;
  ++sent_;
  outbound_.push_back(std::move(sends));
  if (outbound_.size() > settings_.backlog) {
    outbound_.pop_front();
    ++dropped_;
  }
}

// The frames waiting that now follow on, one after another.
void FrameOrder::sendFollowing() {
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
