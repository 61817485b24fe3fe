#include "platform/Memory.h"

#include <algorithm>
#include <new>
#include <sys/mman.h>
#include <utility>

namespace platform::memory {
namespace {

// What one thread takes on at a time: a huge page.
constexpr std::size_t populateStep = std::size_t{2} << 20;
// How far the thread of the mapping's own stays ahead of the writer.
constexpr std::size_t populateLead = std::size_t{32} << 20;

std::size_t roundUpToPage(std::size_t count) {
  return (count + Mapping::pageSize - 1) & ~(Mapping::pageSize - 1);
}

std::byte* preferHugePages(void* bytes, std::size_t size) {
  if (bytes == MAP_FAILED) {
    throw std::bad_alloc();
  }
  madvise(bytes, size, MADV_HUGEPAGE);
  return static_cast<std::byte*>(bytes);
}

} // namespace

Mapping::Mapping(std::size_t size) : size_(roundUpToPage(size)) {
  bytes_ = preferHugePages(mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0), size_);
}

Mapping::Mapping(Mapping&& other) noexcept {
  other.stopPopulating();
  bytes_ = std::exchange(other.bytes_, nullptr);
  size_ = std::exchange(other.size_, 0);
  claimed_ = other.claimed_.exchange(0);
}

Mapping& Mapping::operator=(Mapping&& other) noexcept {
  if (this != &other) {
    release();
    other.stopPopulating();
    bytes_ = std::exchange(other.bytes_, nullptr);
    size_ = std::exchange(other.size_, 0);
    claimed_ = other.claimed_.exchange(0);
  }
  return *this;
}

Mapping::~Mapping() { release(); }

void Mapping::release() {
  stopPopulating();
  if (bytes_) {
    munmap(bytes_, size_);
  }
  bytes_ = nullptr;
  size_ = 0;
  claimed_ = 0;
}

void Mapping::resize(std::size_t size) {
  size = roundUpToPage(size);
  if (size == size_) {
    return;
  }
  stopPopulating();
  const int flags = size > size_ ? MREMAP_MAYMOVE : 0;
  void* const moved = mremap(bytes_, size_, size, flags);
  if (moved == MAP_FAILED) {
    // A shrink that cannot be made leaves the room as it is.
    if (size > size_) {
      throw std::bad_alloc();
    }
    return;
  }
  bytes_ = preferHugePages(moved, size);
  size_ = size;
  claimed_ = std::min(claimed_.load(), size_);
}

void Mapping::makeWritable(std::size_t end) {
  end = std::min(end, size_);
  if (end > background && !populator_.joinable()) {
    populator_ = std::jthread([this](std::stop_token stop) { populateAhead(stop); });
  }
  if (populator_.joinable()) {
    {
      std::lock_guard lock(wantedMutex_);
      wanted_ = end;
    }
    wantedMoved_.notify_one();
  }
  while (claimed_.load(std::memory_order_relaxed) < end && populateNextStep(end)) {
  }
}

// Takes the next step not yet taken on, if it starts before `end`, and makes it writable;
// false when there is none. A step the other thread holds is only being cleared: a write
// to it waits in the kernel for that, and is correct either way.
bool Mapping::populateNextStep(std::size_t end) {
  std::size_t offset = claimed_.load(std::memory_order_relaxed);
  std::size_t next;
  do {
    if (offset >= end) {
      return false;
    }
    next = std::min(offset + populateStep, size_);
  } while (!claimed_.compare_exchange_weak(offset, next, std::memory_order_relaxed));
  // Without the kernel's help the pages are simply taken when first written.
  madvise(bytes_ + offset, next - offset, MADV_POPULATE_WRITE);
  return true;
}

void Mapping::populateAhead(const std::stop_token& stop) {
  std::unique_lock lock(wantedMutex_);
  while (!stop.stop_requested()) {
    const std::size_t end = std::min(wanted_ + populateLead, size_);
    if (claimed_.load(std::memory_order_relaxed) >= end) {
      wantedMoved_.wait(lock, stop, [&] { return std::min(wanted_ + populateLead, size_) > end; });
      continue;
    }
    lock.unlock();
    populateNextStep(end);
    lock.lock();
  }
}

void Mapping::stopPopulating() {
  if (populator_.joinable()) {
    populator_.request_stop();
    populator_.join();
  }
}

} // namespace platform::memory
