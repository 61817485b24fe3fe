// The process-wide state that every effect object shares: the link that the first lease
// makes and the last lets go, and the last frame that renders on several host threads
// write and read.

#include "effect/SkrivoTC_SharedState.h"

#include "MidiTestDouble.h"
#include "ProcessThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace skrivotest {
namespace {

class SkrivoTCSharedState : public ::testing::Test {
protected:
  SkrivoTCSharedState() { skrivo::useMidiService(midi); }
  ~SkrivoTCSharedState() override { skrivo::useMidiService(nullptr); }

  std::shared_ptr<TestMidiService> midi = std::make_shared<TestMidiService>();
  TestMidiService::EndpointRef tablet = midi->addDestination("Skrivo");
};

// Posts without a link go nowhere; two leases share one link, which sends what was posted
// before the last lease goes and leaves no client and no thread behind; a later lease
// makes a new one.
TEST_F(SkrivoTCSharedState, TheFirstLeaseMakesTheLinkAndTheLastLetsItGo) {
  std::thread([] {}).join(); // ThreadSanitizer starts a thread of its own with the second one
  const auto before = testservices::threadsOfProcess();
  skrivo::sendTimecode("00:59:57:15");
  EXPECT_EQ(skrivo::skrivoPlugin(), nullptr);
  EXPECT_TRUE(midi->clientNames().empty());

  std::optional<skrivo::LinkLease> first(std::in_place), second(std::in_place);
  const auto* const link = skrivo::skrivoPlugin().get(); // held only by the leases
  ASSERT_NE(link, nullptr);
  EXPECT_NE(skrivo::skrivoDelegate(), nullptr);
  EXPECT_EQ(midi->clientNames().size(), 1u);
  skrivo::sendTimecode("01:00:00:00");
  first.reset();
  EXPECT_EQ(skrivo::skrivoPlugin().get(), link);
  skrivo::sendTimecode("01:00:00:01");
  second.reset();

  EXPECT_EQ(skrivo::skrivoPlugin(), nullptr);
  EXPECT_EQ(skrivo::skrivoDelegate(), nullptr);
  EXPECT_TRUE(midi->clientNames().empty());
  EXPECT_EQ(midi->received(tablet).size(), 2u);
  EXPECT_TRUE(testservices::threadsStartedSinceHaveEnded(before));

  const skrivo::LinkLease later;
  EXPECT_NE(skrivo::skrivoPlugin(), nullptr);
  EXPECT_EQ(midi->clientNames().size(), 1u);
}

// Renders on several host threads remember frames while others read them; every read is a
// frame some render wrote, its timecode whole (ThreadSanitizer checks this case).
TEST_F(SkrivoTCSharedState, FramesRememberedOnSeveralThreadsAreReadWhole) {
  skrivo::rememberFrame(-1, std::nullopt);
  EXPECT_EQ(skrivo::lastFrame(), -1);
  EXPECT_EQ(skrivo::lastTC(), std::nullopt);

  const auto timecodeOf = [](int32_t frame) { return "01:00:00:" + std::to_string(10 + frame % 20); };
  std::atomic<bool> writing = true;
  std::vector<std::thread> renders;
  for (int32_t each = 0; each < 2; ++each) {
    renders.emplace_back([&, each] {
      for (int32_t frame = each; frame < 20000; frame += 2) {
        skrivo::rememberFrame(frame, timecodeOf(frame));
      }
    });
  }
  std::thread reader([&] {
    while (writing) {
      const std::optional<std::string> timecode = skrivo::lastTC();
      EXPECT_TRUE(!timecode || (timecode->size() == 11 && timecode->starts_with("01:00:00:"))) << *timecode;
      EXPECT_LT(skrivo::lastFrame(), 20000);
    }
  });
  for (std::thread& render : renders) {
    render.join();
  }
  writing = false;
  reader.join();
  EXPECT_GE(skrivo::lastFrame(), 19998);
  EXPECT_EQ(skrivo::lastTC(), timecodeOf(skrivo::lastFrame()));
}

} // namespace
} // namespace skrivotest
