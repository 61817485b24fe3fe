#pragma once

#include "host/avxhost/Console.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace host::avxhost {

// A window of this process, as an editor has one, so that the keystrokes the
// module types into "the frontmost host application" land here. Its own thread
// owns the display connection and reports each key pressed to the console.
class HostWindow {
public:
  // Throws PlayError when no X display can be opened.
  explicit HostWindow(Console& console);
  ~HostWindow();
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;

private:
  enum class State { opening, open, failed };

  void report(State state);
  void run();
  void handleEvents(void* display);
  void closeWake();

  Console& console_;
  int wake_[2] = {-1, -1}; // a byte on it stops the thread
  std::mutex mutex_;       // guards state_
  std::condition_variable changed_;
  State state_ = State::opening;
  std::jthread thread_;
};

} // namespace host::avxhost
