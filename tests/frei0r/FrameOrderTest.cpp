// The order in which frames rendered ahead, out of order or faster than real
// time leave for the tablet.
#include "effect/SkrivoTC_FrameOrder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using skrivo::FrameOrder;
using skrivo::FrameSends;
using skrivo::OrderClock;
using namespace std::chrono_literals;

constexpr FrameOrder::Settings settings{100ms, 8, 8ms, 64};

struct Arrival {
  int64_t frame;
  OrderClock::duration at; // since the start
};

enum class Way {
  queued,     // arrive, then release
  sequencers, // as the sequencer does: a frame that passes at once goes straight out
};

// Feeds the arrivals and releases at every millisecond up to `until`; gives the frames sent.
std::vector<int64_t> framesSent(const std::vector<Arrival>& arrivals, OrderClock::duration until,
                                FrameOrder::Settings orderSettings = settings, Way way = Way::queued) {
  FrameOrder order(orderSettings);
  const OrderClock::time_point start{};
  std::vector<int64_t> sent;
  const auto record = [&](const FrameSends& sends) { sent.push_back(sends.frame); };
  std::size_t next = 0;
  for (OrderClock::duration now{}; now <= until; now += 1ms) {
    for (; next < arrivals.size() && arrivals[next].at <= now; ++next) {
      if (way == Way::sequencers && order.passAtOnce(arrivals[next].frame, start + now)) {
        sent.push_back(arrivals[next].frame);
      } else {
        order.arrive({arrivals[next].frame, "offset", "own"}, start + now);
      }
    }
    order.release(start + now, record);
  }
  return sent;
}

std::vector<int64_t> run(int64_t first, int64_t last) {
  std::vector<int64_t> frames;
  for (int64_t frame = first; first <= last ? frame <= last : frame >= last; frame += first <= last ? 1 : -1) {
    frames.push_back(frame);
  }
  return frames;
}

// Frames 33 ms apart, in the order given.
std::vector<Arrival> atRealTime(const std::vector<int64_t>& frames, OrderClock::duration from = {}) {
  std::vector<Arrival> arrivals;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    arrivals.push_back({frames[i], from + 33ms * i});
  }
  return arrivals;
}

TEST(FrameOrder, PutsAPlayInOrder) {
  struct Case {
    const char* what;
    std::vector<Arrival> arrivals;
    std::vector<int64_t> sent;
  };
  const std::vector<Case> cases = {
      {"in order", atRealTime({0, 1, 2, 3, 4}), run(0, 4)},
      // Four threads: each batch of four comes at once, in any order.
      {"four threads", {{1, 0ms}, {0, 0ms}, {3, 1ms}, {2, 1ms}, {6, 40ms}, {4, 40ms}, {7, 41ms}, {5, 42ms}}, run(0, 7)},
      {"a repeated frame (paused)", atRealTime({0, 1, 1, 1, 2}), run(0, 2)},
      // The first render starts the link while the others wait for it: the first four come
      // together, in any order, the farthest ahead often first; their order is no rewind.
      {"four threads from cold", {{3, 0ms}, {2, 0ms}, {0, 0ms}, {1, 1ms}, {7, 133ms}, {5, 133ms}, {6, 133ms}, {4, 134ms}},
       run(0, 7)},
      {"a rewind on four threads",
       {{0, 0ms}, {1, 33ms}, {2, 66ms}, {3, 99ms}, {4, 132ms}, {5, 165ms},
        {1, 200ms}, {3, 200ms}, {2, 201ms}, {4, 201ms}, {-2, 333ms}, {0, 333ms}, {-3, 334ms}, {-1, 334ms}},
       {0, 1, 2, 3, 4, 5, 4, 3, 2, 1, 0, -1, -2, -3}},
      // From cold the first four show no way: they go forwards, and the next four show the rewind.
      {"played backwards on four threads from cold",
       {{98, 0ms}, {100, 0ms}, {97, 1ms}, {99, 1ms}, {95, 133ms}, {96, 133ms}, {93, 134ms}, {94, 134ms}},
       {97, 98, 99, 100, 96, 95, 94, 93}},
      // Frame 2 never comes: 3 and 4 wait for it, then the gap is skipped.
      {"a frame never rendered", atRealTime({0, 1, 3, 4, 5}), {0, 1, 3, 4, 5}},
      // Frame 2 comes after the play has gone on past it: it is dropped, not sent backwards.
      {"a frame too late", {{0, 0ms}, {1, 33ms}, {3, 66ms}, {4, 99ms}, {5, 132ms}, {6, 200ms}, {2, 210ms}, {7, 233ms}},
       {0, 1, 3, 4, 5, 6, 7}},
      // The same at the very end of the play, with no frame after it to show that the play went on.
      {"a frame too late, last", {{0, 0ms}, {1, 33ms}, {3, 66ms}, {4, 99ms}, {5, 132ms}, {2, 210ms}}, {0, 1, 3, 4, 5}},
      // A rewind over a gap the forward play skipped still shows every frame it renders.
      {"a rewind over a skipped gap", atRealTime({0, 1, 3, 4, 5, 6, 5, 4, 3, 2, 1, 0}), {0, 1, 3, 4, 5, 6, 5, 4, 3, 2, 1, 0}},
      {"played backwards", atRealTime(run(10, 0)), run(10, 0)},
      // Forwards, then rewound with swapped frames: the turn shows as one step back.
      {"a rewind", atRealTime({0, 1, 2, 3, 4, 5, 3, 4, 2, 1, 0}), {0, 1, 2, 3, 4, 5, 4, 3, 2, 1, 0}},
      {"a seek back, then forwards", atRealTime({47, 48, 49, 50, 51, 52, 10, 12, 11, 13}), {47, 48, 49, 50, 51, 52, 10, 11, 12, 13}},
      {"a seek ahead", atRealTime({0, 1, 2, 500, 501, 502}), {0, 1, 2, 500, 501, 502}},
      // Frame 4 comes long after 5 and 6 went out, while the play goes on: late, dropped.
      {"a late frame in a play that goes on", atRealTime({0, 1, 2, 3, 5, 6, 7, 8, 4, 9, 10}),
       {0, 1, 2, 3, 5, 6, 7, 8, 9, 10}},
      // One frame far behind, and nothing after it (a seek back, then a pause): shown, not
      // taken for a rewind that would first show the frames between.
      {"a single frame far behind", atRealTime({47, 48, 49, 50, 51, 52, 10}), {47, 48, 49, 50, 51, 52, 10}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(framesSent(c.arrivals, 2s), c.sent) << c.what;
    EXPECT_EQ(framesSent(c.arrivals, 2s, settings, Way::sequencers), c.sent) << c.what << ", passed at once";
  }
}

TEST(FrameOrder, AnExportSendsAtABoundedRateAndEndsOnItsLastFrame) {
  // 1000 frames rendered in one second: at most one frame each 8 ms leaves.
  std::vector<Arrival> arrivals;
  for (int64_t frame = 0; frame < 1000; ++frame) {
    arrivals.push_back({frame, 1ms * frame});
  }
  const std::vector<int64_t> sent = framesSent(arrivals, 3s);
  EXPECT_LE(sent.size(), 3000u / 8 + 1);
  EXPECT_GT(sent.size(), 64u);
  EXPECT_TRUE(std::is_sorted(sent.begin(), sent.end()));
  EXPECT_EQ(sent.back(), 999);
  EXPECT_EQ(framesSent(arrivals, 3s, settings, Way::sequencers), sent);
}

TEST(FrameOrder, AReadAheadBurstAtTheStartLosesNoFrame) {
  // A host fills a read-ahead of 25 frames at once, then renders at real time.
  std::vector<Arrival> arrivals;
  for (int64_t frame = 0; frame < 25; ++frame) {
    arrivals.push_back({frame, 0ms});
  }
  for (int64_t frame = 25; frame < 90; ++frame) {
    arrivals.push_back({frame, 33ms * (frame - 24)});
  }
  EXPECT_EQ(framesSent(arrivals, 4s), run(0, 89));
  EXPECT_EQ(framesSent(arrivals, 4s, settings, Way::sequencers), run(0, 89));
}

TEST(FrameOrder, FlushSendsWhatIsHeldInOrderPastThePace) {
  FrameOrder order(settings);
  const OrderClock::time_point start{};
  for (const int64_t frame : {0, 1, 2, 4, 5}) {
    order.arrive({frame, "o", "f"}, start);
  }
  std::vector<int64_t> sent;
  // The first frame waits out the window; then the pace lets one go.
  order.release(start, [&](const FrameSends& sends) { sent.push_back(sends.frame); });
  EXPECT_TRUE(sent.empty());
  order.release(start + 200ms, [&](const FrameSends& sends) { sent.push_back(sends.frame); });
  EXPECT_EQ(sent, std::vector<int64_t>{0});
  order.flush([&](const FrameSends& sends) { sent.push_back(sends.frame); });
  EXPECT_EQ(sent, (std::vector<int64_t>{0, 1, 2, 4, 5}));
  EXPECT_FALSE(order.nextDue());
}

TEST(FrameOrder, FlushSendsTheFramesWaitingInTheReorderWindow) {
  FrameOrder order(settings);
  const OrderClock::time_point start{};
  std::vector<int64_t> sent;
  const auto record = [&](const FrameSends& sends) { sent.push_back(sends.frame); };
  for (const int64_t frame : {0, 1, 2}) {
    order.arrive({frame, "o", "f"}, start);
  }
  order.release(start + 200ms, record);
  order.release(start + 300ms, record);
  order.release(start + 400ms, record);
  ASSERT_EQ(sent, (std::vector<int64_t>{0, 1, 2}));
  // The host ends while 5 and 6, out of order, wait for 4 and 3 that never come.
  order.arrive({6, "o", "f"}, start + 410ms);
  order.arrive({5, "o", "f"}, start + 411ms);
  order.release(start + 412ms, record);
  order.flush(record);
  EXPECT_EQ(sent, (std::vector<int64_t>{0, 1, 2, 5, 6}));
}

} // namespace
