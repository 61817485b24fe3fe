#pragma once

// The thread that puts the frames of all of a process's effect instances in
// order before they go to the link.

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
  // has to wait.
  void submit(FrameSends sends);

  // The window and pace of a play: late frames wait up to 100 ms (three
  // frames at 29.97, while threads render a few frames at once), at most 8;
  // frames leave at most 125 a second, twice the fastest rate a timecode counts
  // at real time, with up to 64 (a host's read-ahead of about a second) waiting.
  static constexpr FrameOrder::Settings playSettings{std::chrono::milliseconds(100), 8,
                                                      std::chrono::milliseconds(8), 64};

private:
  void run(std::stop_token stop);
  void post(const FrameSends& sends) const;

  const bool logFrames_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  FrameOrder order_;                                // guarded by mutex_
  std::optional<OrderClock::time_point> wakeAt_;    // guarded by mutex_; the thread's next wake
  std::jthread thread_;
};

} // namespace skrivo
