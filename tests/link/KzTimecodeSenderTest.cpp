/*
 * Drives KzTimecodeSender against a send that blocks, so that its queue can be filled at will.
 * Each test posts while the send is shut, opens it and lets the sender's scope end. Only then is
 * `sent` read, as the destructor has by then sent what waited.
 */
#include "link/KzTimecodeSender.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

using testing::ElementsAre;
using testing::ElementsAreArray;

namespace {

// A send that blocks until opened, as a stalled MIDI output would.
struct StalledSend {
  std::mutex mutex;
  std::condition_variable changed;
  // Stays true once set, so later sends pass without waiting.
  bool open = false;
  bool entered = false;
  std::vector<std::string> sent;

  void operator()(const std::string& timecode) {
    std::unique_lock lock(mutex);
    entered = true;
    changed.notify_all();
    changed.wait(lock, [this] { return open; });
    sent.push_back(timecode);
  }
  void waitUntilEntered() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return entered; });
  }
  void openUp() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

TEST(KzSkrivoTimecodeSender, TheOldestWaitingGivesWayWhenFullAndIsCounted) {
  StalledSend send;
  {
    KzTimecodeSender sender([&](const std::string& timecode) { send(timecode); }, 3);
    sender.post("first");
    // Once `first` is in the blocked send it no longer counts against the limit of 3. Of a to e, a
    // and b then give way.
    send.waitUntilEntered();
    for (const auto* timecode : {"a", "b", "c", "d", "e"}) {
      sender.post(timecode);
    }
    EXPECT_EQ(sender.droppedCount(), 2u);
    send.openUp();
  }
  EXPECT_THAT(send.sent, ElementsAre("first", "c", "d", "e"));
}

TEST(KzSkrivoTimecodeSender, DestructionSendsWhatWaitsInOrder) {
  StalledSend send;
  std::vector<std::string> posted;
  {
    KzTimecodeSender sender([&](const std::string& timecode) { send(timecode); });
    for (int post = 0; post < 10; ++post) {
      posted.push_back(std::to_string(post));
      sender.post(posted.back());
    }
    send.openUp();
  }
  EXPECT_THAT(send.sent, ElementsAreArray(posted));
}

} // namespace
