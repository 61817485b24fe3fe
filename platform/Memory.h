#pragma once
// Memory mapped for one growing run of bytes (a large output, say), taken straight from
// the system rather than the heap, so that it grows by remapping without a copy.
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <stop_token>
#include <thread>

namespace platform::memory {

// Private anonymous memory, in huge pages where the system allows them: a fault then takes
// 2 MiB at a time. Its owner may use it from one thread at a time.
class Mapping {
public:
  Mapping() = default;
  // Throws std::bad_alloc when the system has no room. Fresh pages come slowly when
  // making a huge page of them writable takes `slowStep` or longer.
  explicit Mapping(std::size_t size, std::chrono::microseconds slowStep = defaultSlowStep);
  Mapping(Mapping&& other) noexcept;
  Mapping& operator=(Mapping&& other) noexcept;
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping();

  std::byte* data() const { return bytes_; }
  // In whole pages.
  std::size_t size() const { return size_; }

  // Grows or shrinks the mapping to `size` rounded up to whole pages; the bytes that stay
  // keep their place in it, the mapping itself may move. Throws std::bad_alloc.
  void resize(std::size_t size);

  // Has the first `end` bytes made writable (as far as the mapping reaches) before they
  // are written: a write then takes no fault, which inside a pipe's read would hold up its
  // writer while the page is cleared. Past `background` bytes, once fresh pages have come
  // slowly, the room ahead of `end` is made writable on threads of the mapping's own as
  // well, so that clearing them runs beside the writer rather than in its way. They end
  // once they have caught up.
  void makeWritable(std::size_t end);

  static constexpr std::size_t pageSize = 4096;
  static constexpr std::size_t background = std::size_t{64} << 20;
  // Under 4 GB/s: pages cleared in the writer's own cache cost it less than pages cleared on
  // other threads, until the system has to back them first (a virtual machine's host, say),
  // which then dominates and spreads over threads.
  static constexpr std::chrono::microseconds defaultSlowStep{500};

private:
  void populateAhead(const std::stop_token& stop);
  void keepPopulatingAhead(std::size_t end);
  bool populateNextStep(std::size_t end);
  void stopPopulating();
  void release();

  std::byte* bytes_ = nullptr;
  std::size_t size_ = 0;
  // How far some thread has taken on making the mapping writable, one step at a time.
  std::atomic<std::size_t> claimed_{0};
  // The writer's end, which the populators keep ahead of.
  std::atomic<std::size_t> wanted_{0};
  std::atomic<std::size_t> activePopulators_{0};
  std::chrono::microseconds slowStep_ = defaultSlowStep;
  bool freshPagesSlow_ = false;
  // Declared last, so that they are stopped and joined before the rest goes.
  std::array<std::jthread, 2> populators_;
};

} // namespace platform::memory
