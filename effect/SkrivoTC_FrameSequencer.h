#pragma once

// The thread that puts the frames of all of a process's effect instances in
// order before they go to the link, following one clock among them.

#include "effect/SkrivoTC_ClockChoice.h"
#include "effect/SkrivoTC_FrameOrder.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace skrivo {

// Sends each frame's timecodes to the link once the frame order lets it go.
// Frames in order leave on the submitting thread at once; the others wait for
// the sequencer's own thread.
class FrameSequencer {
public:
  // With `logFrames`, each frame sent is logged as one line on the system log.
  FrameSequencer(FrameOrder::Settings settings, bool logFrames);
  // Sends what is still held, in order, then joins the thread.
  ~FrameSequencer();
  FrameSequencer(const FrameSequencer&) = delete;
  FrameSequencer& operator=(const FrameSequencer&) = delete;

  // Any thread. Never waits for MIDI; wakes the thread only for a frame that
  // has to wait. Every frame counts, whichever instance sent it.
  void submit(FrameSends sends);
  // The same for a frame of `source`, one of several instances that may play
  // at once: left out, with one line on the system log, when another instance's
  // clock is playing.
  void submit(FrameSends sends, ClockSource source);
  // Any thread: the instance is gone.
  void forget(ClockSource source);

  // The window and pace of a play: late frames wait up to 100 ms (three
  // frames at 29.97, while threads render a few frames at once), at most 8;
  // frames leave at most 125 a second, twice the fastest rate a timecode counts
  // at real time, with up to 64 (a host's read-ahead of about a second) waiting.
  static constexpr FrameOrder::Settings playSettings{std::chrono::milliseconds(100), 8,
                                                      std::chrono::milliseconds(8), 64};
  // A clock is over when none of its instances sent a frame for half a second
  // (a pause, or the end of a clip); its frames are those within twice the
  // reorder window of its latest one (render threads each a few frames ahead).
  static constexpr ClockChoice::Settings clockSettings{std::chrono::milliseconds(500), 16};

private:
  void run(std::stop_token stop);
  void post(const FrameSends& sends) const;
  void order(FrameSends sends, OrderClock::time_point now, std::unique_lock<std::mutex>& lock);

  const bool logFrames_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  FrameOrder order_;                                // guarded by mutex_
  ClockChoice clock_{clockSettings};                // guarded by mutex_
  std::optional<OrderClock::time_point> wakeAt_;    // guarded by mutex_; the thread's next wake
  std::jthread thread_;
};

} // namespace skrivo
