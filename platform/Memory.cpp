#include "platform/Memory.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <system_error>
#include <sys/mman.h>
#include <utility>

namespace platform::memory {
namespace {

// What one thread takes on at a time: a huge page.
constexpr std::size_t populateStep = std::size_t{2} << 20;
// How far the populators stay ahead of the writer. They start again once the lead has
// shrunk to half, so that a writer at their pace does not start them at every write.
constexpr std::size_t populateLead = std::size_t{32} << 20;

using Clock = std::chrono::steady_clock;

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

Mapping::Mapping(std::size_t size, std::chrono::microseconds slowStep)
    : size_(roundUpToPage(size)), slowStep_(slowStep) {
  bytes_ = preferHugePages(mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0), size_);
}

Mapping::Mapping(Mapping&& other) noexcept { *this = std::move(other); }

Mapping& Mapping::operator=(Mapping&& other) noexcept {
  if (this != &other) {
    release();
    other.stopPopulating();
    bytes_ = std::exchange(other.bytes_, nullptr);
    size_ = std::exchange(other.size_, 0);
    claimed_ = other.claimed_.exchange(0);
    slowStep_ = other.slowStep_;
    freshPagesSlow_ = other.freshPagesSlow_;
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
  stopPopulating();
  size = roundUpToPage(size);
  if (size == size_) {
    return;
  }
  void* const moved = mremap(bytes_, size_, size, size > size_ ? MREMAP_MAYMOVE : 0);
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
  wanted_ = end;
  if (end > background && freshPagesSlow_) {
    keepPopulatingAhead(end);
  }
  while (claimed_.load(std::memory_order_relaxed) < end) {
    const auto start = Clock::now();
    if (!populateNextStep(end)) {
      break;
    }
    freshPagesSlow_ = freshPagesSlow_ || Clock::now() - start >= slowStep_;
  }
}

void Mapping::keepPopulatingAhead(std::size_t end) {
  if (activePopulators_ > 0 || claimed_ >= std::min(end + populateLead / 2, size_)) {
    return;
  }
  stopPopulating();
  activePopulators_ = populators_.size();
  try {
    for (std::jthread& populator : populators_) {
      populator = std::jthread([this](std::stop_token stop) { populateAhead(stop); });
    }
  } catch (const std::system_error&) {
    // With no thread to spare the writer makes its pages writable itself, as it does where
    // fresh pages come quickly.
    stopPopulating();
    activePopulators_ = 0;
    freshPagesSlow_ = false;
  }
}

// Takes the next step not yet taken on, if it starts before `end`, and makes it writable;
// false when there is none. A write to a step that another thread holds waits in the
// kernel for its pages, and is correct either way.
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
  while (!stop.stop_requested() && populateNextStep(std::min(wanted_ + populateLead, size_))) {
  }
  --activePopulators_;
}

void Mapping::stopPopulating() {
  for (std::jthread& populator : populators_) {
    populator.request_stop();
  }
  for (std::jthread& populator : populators_) {
    if (populator.joinable()) {
      populator.join();
    }
  }
}

} // namespace platform::memory
