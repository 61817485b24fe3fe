#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// Looks for a MIDI server while the link has none: one that was not running when the link
// connected, or one that went away. Every `interval` it runs `reach` on a thread of its own
// until `reach` answers true; between tries, and while the link has a server, the thread
// sleeps on a condition and nothing wakes it.
class KzMidiServerWatch {
public:
  static constexpr std::chrono::seconds interval{1};

  // `reach` runs on the watch's thread only; true when the link has a server now.
  explicit KzMidiServerWatch(std::function<bool()> reach);
  // Waits for a try under way, then joins the thread.
  ~KzMidiServerWatch();
  KzMidiServerWatch(const KzMidiServerWatch&) = delete;
  KzMidiServerWatch& operator=(const KzMidiServerWatch&) = delete;

  // Any thread, also a JACK client's notification thread: only sets a flag and wakes.
  void serverMissing();
  // After this returns `reach` never runs again. Any thread but the watch's own.
  void stop();

private:
  void run();

  std::function<bool()> reach_;
  std::mutex mutex_; // guards what follows
  std::condition_variable changed_;
  bool missing_ = false;
  bool stopping_ = false;
  std::thread thread_; // last: it starts once the rest is made
};
