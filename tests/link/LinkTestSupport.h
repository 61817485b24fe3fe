#pragma once

#include "link/KzSkrivoTransport.h"
#include "platform/MidiPacketList.h"
#include "platform/SystemLog.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace linktest {

// What the link says when there is no MIDI server, when it went away, and when it reached one.
inline const std::string noServerLine =
    "No MIDI server is running, so no timecodes go out yet. Start JACK (with qjackctl or jackd), or start the "
    "editor through pw-jack to use PipeWire's JACK: the effect finds the server once it runs, with no restart";
inline const std::string serverGoneLine =
    "The MIDI server has gone away, so no timecodes go out. Start JACK again (or PipeWire's JACK, through "
    "pw-jack): the effect finds it once it runs, with no restart";
inline const std::string reachedLine = "Reached the MIDI server: timecodes go out from now on";
// The failed steps with no server, as the system logs them, and then what to start.
inline const std::vector<std::string> noServerLines{
    "Error (Create MIDI client): -10801:The MIDI server is not running",
    "Error (Create output MIDI port): -10802:There is no MIDI client",
    "Error (Create input MIDI port): -10802:There is no MIDI client", noServerLine};
// Those lines, then the ones that follow them.
inline std::vector<std::string> noServerLinesThen(std::initializer_list<std::string> after) {
  auto lines = noServerLines;
  lines.insert(lines.end(), after);
  return lines;
}

// Collects what the module writes to the system log.
class LogLines {
public:
  LogLines()
      : capture_([this](std::string_view line) {
          std::lock_guard lock(mutex_);
          lines_.emplace_back(line);
        }) {}
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  platform::systemlog::SystemLogCapture capture_;
};

// A transport delegate that records the events it has, optionally holding each one until
// released.
class RecordingTransport : public KzSkrivoTransport {
public:
  explicit RecordingTransport(bool play = true, bool rewind = true, bool fastForward = true)
      : play_(play), rewind_(rewind), fastForward_(fastForward) {}

  bool hasPlayEvent() const override { return play_; }
  bool hasRewindEvent() const override { return rewind_; }
  bool hasFastForwardEvent() const override { return fastForward_; }
  void skrivoPlayEvent() override { record("play"); }
  void skrivoRewindEvent() override { record("rewind"); }
  void skrivoFastForwardEvent() override { record("fastForward"); }

  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // When each event began, in order.
  std::vector<std::chrono::steady_clock::time_point> starts() const {
    std::lock_guard lock(mutex_);
    return starts_;
  }
  // When each event returned, in order.
  std::vector<std::chrono::steady_clock::time_point> ends() const {
    std::lock_guard lock(mutex_);
    return ends_;
  }
  // Waits (bounded) until `count` events have been recorded.
  bool waitForEvents(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
  }
  // Events block until release() once this is set; `entered` is called inside each.
  void holdEvents(std::function<void()> entered) {
    std::lock_guard lock(mutex_);
    hold_ = true;
    entered_ = std::move(entered);
  }
  void release() {
    std::lock_guard lock(mutex_);
    hold_ = false;
    changed_.notify_all();
  }
  // Each event takes this long, as typing a key into a window does.
  void takeForEachEvent(std::chrono::milliseconds duration) {
    std::lock_guard lock(mutex_);
    duration_ = duration;
  }

private:
  void record(const std::string& event) {
    std::unique_lock lock(mutex_);
    starts_.push_back(std::chrono::steady_clock::now());
    if (entered_) {
      entered_();
    }
    changed_.wait(lock, [this] { return !hold_; });
    if (duration_.count() > 0) {
      lock.unlock();
      std::this_thread::sleep_for(duration_);
      lock.lock();
    }
    events_.push_back(event);
    ends_.push_back(std::chrono::steady_clock::now());
    changed_.notify_all();
  }

  const bool play_;
  const bool rewind_;
  const bool fastForward_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
  std::vector<std::chrono::steady_clock::time_point> starts_;
  std::vector<std::chrono::steady_clock::time_point> ends_;
  bool hold_ = false;
  std::chrono::milliseconds duration_{0};
  std::function<void()> entered_;
};

inline platform::midi::PacketList packets(const std::vector<std::vector<std::uint8_t>>& each) {
  platform::midi::PacketList list;
  for (const auto& bytes : each) {
    list.add(0, bytes);
  }
  return list;
}

inline std::vector<std::uint8_t> bytesOf(const platform::midi::PacketList& list) {
  std::vector<std::uint8_t> bytes;
  for (const auto packet : list) {
    bytes.insert(bytes.end(), packet.bytes.begin(), packet.bytes.end());
  }
  return bytes;
}

// Polls `condition` until it holds or the time is up.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

} // namespace linktest
