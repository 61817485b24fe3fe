#include "link/KzTimecodeSender.h"

#include <algorithm>

KzTimecodeSender::KzTimecodeSender(std::function<void(const std::string&)> send,
                                   std::size_t capacity)
    : send_(std::move(send)), slots_(std::max<std::size_t>(capacity, 1)), worker_([this] { run(); }) {}

KzTimecodeSender::~KzTimecodeSender() {
  stop();
}

void KzTimecodeSender::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (worker_.joinable()) {
    worker_.join();
  }
}

// The sender is woken only when it sleeps, so a post costs a lock and a move.
void KzTimecodeSender::post(std::string timecode) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      return;
    }
    if (waiting_ == slots_.size()) {
      first_ = (first_ + 1) % slots_.size();
      --waiting_;
      ++dropped_;
    }
    slots_[(first_ + waiting_) % slots_.size()] = std::move(timecode);
    ++waiting_;
    wake = sleeping_;
  }
  if (wake) {
    wake_.notify_one();
  }
}

std::uint64_t KzTimecodeSender::droppedCount() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

// A post finds the worker napping for a while after it ran dry, so posts that come
// frame by frame during playback are picked up at the next look, without a wake-up
// (a wake-up is most of what a post would cost the render thread).
bool KzTimecodeSender::napUntilPosted(std::unique_lock<std::mutex>& lock) {
  const auto end = std::chrono::steady_clock::now() + napLength;
  while (std::chrono::steady_clock::now() < end) {
    wake_.wait_for(lock, napInterval);
    if (waiting_ > 0 || stopping_) {
      return true;
    }
  }
  return false;
}

void KzTimecodeSender::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    if (waiting_ == 0) {
      if (stopping_) {
        return;
      }
      if (napUntilPosted(lock)) {
        continue;
      }
      sleeping_ = true;
      wake_.wait(lock, [this] { return waiting_ > 0 || stopping_; });
      sleeping_ = false;
      continue;
    }
    std::string timecode = std::move(slots_[first_]);
    first_ = (first_ + 1) % slots_.size();
    --waiting_;
    lock.unlock();
    send_(timecode);
    lock.lock();
  }
}
