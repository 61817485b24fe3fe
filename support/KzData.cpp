#include "support/KzData.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace {

// Below this the heap serves; above it a mapping of its own, which grows without a copy.
constexpr std::size_t mapThreshold = std::size_t{1} << 20;
constexpr std::size_t smallestCapacity = 4096;

} // namespace

KzData::KzData(std::string_view bytes) { append(bytes); }

KzData::KzData(const KzData& other) { append(other.view()); }

KzData::KzData(KzData&& other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)), size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)), mapping_(std::move(other.mapping_)) {}

KzData& KzData::operator=(KzData other) noexcept {
  std::swap(bytes_, other.bytes_);
  std::swap(size_, other.size_);
  std::swap(capacity_, other.capacity_);
  std::swap(mapping_, other.mapping_);
  return *this;
}

KzData::~KzData() {
  if (!mapping_.data()) {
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
  if (mapping_.data()) {
    mapping_.makeWritable(size_ + minimum);
  }
  return {bytes_ + size_, capacity_ - size_};
}

void KzData::commitAppend(std::size_t count) { size_ += std::min(count, capacity_ - size_); }

void KzData::shrinkToFit() {
  if (size_ == 0) {
    *this = KzData();
  } else if (mapping_.data()) {
    mapping_.resize(size_);
    bytes_ = mapping_.data();
    capacity_ = mapping_.size();
  } else if (size_ < capacity_) {
    reallocate(size_);
  }
}

void KzData::reallocate(std::size_t capacity) {
  if (capacity >= mapThreshold) {
    if (mapping_.data()) {
      mapping_.resize(capacity);
    } else {
      platform::memory::Mapping mapping(capacity);
      if (size_ > 0) {
        std::memcpy(mapping.data(), bytes_, size_);
      }
      std::free(bytes_);
      mapping_ = std::move(mapping);
    }
    bytes_ = mapping_.data();
    capacity_ = mapping_.size();
  } else {
    void* grown = std::realloc(bytes_, capacity);
    if (!grown) {
      throw std::bad_alloc();
    }
    bytes_ = static_cast<std::byte*>(grown);
    capacity_ = capacity;
  }
}
