#pragma once

// The order in which a host's frames reach the tablet. Hosts render
// ahead and, with several threads, out of order; an export renders far faster
// than real time. Frames pass two stages:
//
// - a reorder window keyed by frame number: a frame that follows the last one
//   sent in the direction of play goes on at once; any other (the first one
//   too) waits, at most
//   `hold` or until `window` frames wait, for the frames between to come. When
//   the wait ends the gap is skipped. A frame behind the last one sent counts
//   as a late one, and is dropped, when the play has gone on since it came, or
//   when it lies in a gap the play skipped and no frame shown before waits
//   beside it (the end of a play, where nothing comes after it); otherwise the
//   play turned (a rewind) or jumped (a seek), and the frames waiting show
//   which way it now goes; those that came together, as the threads finished
//   them at once, show it only as a whole.
// - a pace: frames leave at most one per `spacing`; those waiting beyond
//   `backlog` give way, the oldest first, so an export sends its latest
//   frames at a bounded rate instead of every frame it renders.
//
// No threads and no clock of its own: the caller passes the time. Not
// thread-safe; the sequencer guards it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace skrivo {

using OrderClock = std::chrono::steady_clock;

// What one frame sends: the offset timecode, then the frame's own.
struct FrameSends {
  int64_t frame;
  std::string offset;
  std::optional<std::string> own;
};

class FrameOrder {
public:
  struct Settings {
    OrderClock::duration hold;
    std::size_t window;
    OrderClock::duration spacing;
    std::size_t backlog;
  };

  explicit FrameOrder(Settings settings);

  // A rendered frame at `now`. The same frame as the last one sent, or one
  // already waiting, is no new frame.
  void arrive(FrameSends sends, OrderClock::time_point now);

  // The frame that follows on from the last one sent, when none waits, none is
  // paced and the pace lets one go at `now`: sent at once, true, and the caller
  // sends it itself; the same as arrive and release, without the queues. Else
  // false, and nothing changes.
  bool passAtOnce(int64_t frame, OrderClock::time_point now);

  // Hands `send` the frames due at `now`, in order.
  template <class Send>
  void release(OrderClock::time_point now, Send&& send) {
    resolveGaps(now);
    while (!outbound_.empty() && now >= nextSend_) {
      send(outbound_.front());
      outbound_.pop_front();
      nextSend_ = now + settings_.spacing;
    }
  }

  // Hands `send` every frame still held, in order, ignoring the pace.
  template <class Send>
  void flush(Send&& send) {
    while (!pending_.empty()) {
      resolveGap();
    }
    for (const FrameSends& sends : outbound_) {
      send(sends);
    }
    outbound_.clear();
  }

  // When release has something to do next; none while nothing is held.
  std::optional<OrderClock::time_point> nextDue() const;

  // Frames given way to the pace since the start.
  std::uint64_t droppedCount() const { return dropped_; }

private:
  struct Waiting {
    FrameSends sends;
    OrderClock::time_point deadline;
    std::uint64_t sentBefore; // frames sent when it came
  };

  void resolveGaps(OrderClock::time_point now);
  void resolveGap();
  void sendWaiting(std::vector<Waiting>::iterator entry);
  int chooseDirection() const;
  std::vector<std::size_t> burstIndices() const;
  void send(FrameSends sends);
  void sendFollowing();
  void dropLate();
  bool ahead(int64_t frame) const { return (frame - *last_) * direction_ > 0; }
  bool skipped(int64_t frame) const;
  void noteSkipped(int64_t frame);

  Settings settings_;
  std::optional<int64_t> last_; // the last frame sent through the window
  int direction_ = 1;
  std::uint64_t sent_ = 0;
  // Gaps skipped in this run, each from its lowest to its highest frame, within
  // `window` of the last frame sent.
  std::deque<std::pair<int64_t, int64_t>> skipped_;
  std::vector<Waiting> pending_; // in order of arrival
  std::deque<FrameSends> outbound_;
  OrderClock::time_point nextSend_{};
  std::uint64_t dropped_ = 0;
};

} // namespace skrivo
