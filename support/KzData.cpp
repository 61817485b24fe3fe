#include "support/KzData.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <utility>

namespace {

// Below this the heap serves; above it a mapping of its own, which grows without a copy.
constexpr std::size_t mapThreshold = std::size_t{1} << 20;
constexpr std::size_t pageSize = 4096;
constexpr std::size_t smallestCapacity = 4096;
// A mapping is made writable one huge page ahead of its end. Taken by a write inside a
// pipe's read, the page would be cleared while the pipe is locked against its writer.
constexpr std::size_t populateStep = std::size_t{2} << 20;

std::size_t roundUpToPage(std::size_t count) { return (count + pageSize - 1) & ~(pageSize - 1); }

// Huge pages where the system allows them: a fault then takes 2 MiB at a time, which lets
// a reader fill the mapping as fast as a pipe delivers.
std::byte* preferHugePages(void* bytes, std::size_t capacity) {
  if (bytes == MAP_FAILED) {
    throw std::bad_alloc();
  }
  madvise(bytes, capacity, MADV_HUGEPAGE);
  return static_cast<std::byte*>(bytes);
}

std::byte* mapBytes(std::size_t capacity) {
  return preferHugePages(mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0),
                         capacity);
}

} // namespace

KzData::KzData(std::string_view bytes) { append(bytes); }

KzData::KzData(const KzData& other) { append(other.view()); }

KzData::KzData(KzData&& other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)), size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)), populated_(std::exchange(other.populated_, 0)),
      mapped_(std::exchange(other.mapped_, false)) {}

KzData& KzData::operator=(KzData other) noexcept {
  std::swap(bytes_, other.bytes_);
  std::swap(size_, other.size_);
  std::swap(capacity_, other.capacity_);
  std::swap(populated_, other.populated_);
  std::swap(mapped_, other.mapped_);
  return *this;
}

KzData::~KzData() {
  if (mapped_) {
    munmap(bytes_, capacity_);
  } else {
    std::free(bytes_);
  }
}

void KzData::append(std::string_view bytes) {
  if (bytes.empty()) {
    return;
  }
  std::memcpy(spareCapacity(bytes.size()).data(), bytes.data(), bytes.size());
  commitAppend(bytes.size());
}

std::span<std::byte> KzData::spareCapacity(std::size_t minimum) {
  if (capacity_ - size_ < minimum) {
    reallocate(std::max({size_ + minimum, capacity_ * 2, smallestCapacity}));
  }
  if (!mapped_) {
    return {bytes_ + size_, capacity_ - size_};
  }
  while (populated_ < size_ + minimum) {
    const std::size_t step = std::min(populateStep, capacity_ - populated_);
    // Without the kernel's help the pages are simply taken when first written.
    madvise(bytes_ + populated_, step, MADV_POPULATE_WRITE);
    populated_ += step;
  }
  return {bytes_ + size_, populated_ - size_};
}

void KzData::commitAppend(std::size_t count) { size_ += std::min(count, capacity_ - size_); }

void KzData::shrinkToFit() {
  if (size_ == 0) {
    *this = KzData();
  } else if (mapped_) {
    const std::size_t capacity = roundUpToPage(size_);
    if (capacity < capacity_ && mremap(bytes_, capacity_, capacity, 0) != MAP_FAILED) {
      capacity_ = capacity;
      populated_ = std::min(populated_, capacity_);
    }
  } else if (size_ < capacity_) {
    reallocate(size_);
  }
}

void KzData::reallocate(std::size_t capacity) {
  if (capacity >= mapThreshold) {
    capacity = roundUpToPage(capacity);
    if (mapped_) {
      bytes_ = preferHugePages(mremap(bytes_, capacity_, capacity, MREMAP_MAYMOVE), capacity);
    } else {
      std::byte* mapped = mapBytes(capacity);
      if (size_ > 0) {
        std::memcpy(mapped, bytes_, size_);
      }
      populated_ = roundUpToPage(size_);
      std::free(bytes_);
      bytes_ = mapped;
      mapped_ = true;
    }
  } else {
    void* grown = std::realloc(bytes_, capacity);
    if (!grown) {
      throw std::bad_alloc();
    }
    bytes_ = static_cast<std::byte*>(grown);
  }
  capacity_ = capacity;
}
