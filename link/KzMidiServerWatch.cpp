#include "link/KzMidiServerWatch.h"

#include "platform/Threads.h"

KzMidiServerWatch::KzMidiServerWatch(std::function<bool()> reach)
    : reach_(std::move(reach)), thread_([this] { run(); }) {}

KzMidiServerWatch::~KzMidiServerWatch() { stop(); }

void KzMidiServerWatch::serverMissing() {
  {
    std::lock_guard lock(mutex_);
    missing_ = true;
  }
  changed_.notify_one();
}

void KzMidiServerWatch::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_one();
  if (thread_.joinable()) {
    thread_.join();
  }
}

// A try opens a client without starting a server: with none running it fails in a few
// system calls, so one a second costs nothing a person would notice.
void KzMidiServerWatch::run() {
  platform::threads::setCurrentThreadName("skrivo-midi-srv");
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [this] { return stopping_ || missing_; });
    if (changed_.wait_for(lock, interval, [this] { return stopping_; })) {
      return;
    }
    // Taken before the try, so that a notice that comes during it is not lost.
    missing_ = false;
    lock.unlock();
    const bool reached = reach_();
    lock.lock();
    missing_ = missing_ || !reached;
  }
}
