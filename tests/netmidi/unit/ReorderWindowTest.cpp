// Packets put back in order: held for a gap only without a journal, and never longer than
// the window.
#include "netmidi/ReorderWindow.h"

#include <gtest/gtest.h>

namespace skrivotest {
namespace {

using netmidi::Bytes;
using netmidi::ReorderWindow;
using namespace std::chrono_literals;

const ReorderWindow::Clock::time_point t0{};

struct Arrival {
  std::uint16_t sequence;
  bool journal;
  std::chrono::milliseconds at;
};

// Feeds the arrivals, expiring at each one's time and once more at `end`; gives the order
// in which sequence numbers were released and how many came late.
std::pair<std::vector<std::uint16_t>, int> run(const std::vector<Arrival>& arrivals, std::chrono::milliseconds end) {
  ReorderWindow window;
  std::vector<std::uint16_t> order;
  int late = 0;
  const auto note = [&order](const std::vector<ReorderWindow::Packet>& packets) {
    for (const auto& packet : packets) {
      order.push_back(packet.sequence);
    }
  };
  for (const Arrival& arrival : arrivals) {
    note(window.expire(t0 + arrival.at));
    ReorderWindow::Packet packet{arrival.sequence, {{0x90, 0x40, 0x10}}, arrival.journal ? Bytes{0x00} : Bytes{}};
    const ReorderWindow::Taken taken = window.take(std::move(packet), t0 + arrival.at);
    late += taken.late ? 1 : 0;
    note(taken.ready);
  }
  note(window.expire(t0 + end));
  return {order, late};
}

TEST(ReorderWindow, PutsPacketsBackInOrderAndGivesUpOnAGapAfterTheWindow) {
  struct Case {
    const char* what;
    std::vector<Arrival> arrivals;
    std::chrono::milliseconds end;
    std::vector<std::uint16_t> order;
    int late;
  };
  const Case cases[] = {
      {"in order", {{1, false, 0ms}, {2, false, 1ms}, {3, false, 2ms}}, 2ms, {1, 2, 3}, 0},
      {"swapped, no journal", {{1, false, 0ms}, {3, false, 1ms}, {2, false, 20ms}}, 20ms, {1, 2, 3}, 0},
      {"a gap not filled in time plays on", {{1, false, 0ms}, {3, false, 1ms}, {4, false, 2ms}}, 41ms, {1, 3, 4}, 0},
      {"not before the window ends", {{1, false, 0ms}, {3, false, 1ms}}, 40ms, {1}, 0},
      {"the filler after the window is late", {{1, false, 0ms}, {3, false, 1ms}, {2, false, 45ms}}, 45ms, {1, 3}, 1},
      {"duplicates", {{1, false, 0ms}, {1, false, 1ms}, {3, false, 2ms}, {3, false, 3ms}, {2, false, 4ms}},
       4ms, {1, 2, 3}, 2},
      {"a journal repairs the gap: no wait", {{1, true, 0ms}, {3, true, 1ms}, {2, true, 2ms}}, 2ms, {1, 3}, 1},
      {"a journal after held ones plays them first",
       {{1, false, 0ms}, {3, false, 1ms}, {5, true, 2ms}}, 2ms, {1, 3, 5}, 0},
      {"across the wrap", {{65535, false, 0ms}, {1, false, 1ms}, {0, false, 2ms}}, 2ms, {65535, 0, 1}, 0},
  };
  for (const Case& c : cases) {
    const auto [order, late] = run(c.arrivals, c.end);
    EXPECT_EQ(order, c.order) << c.what;
    EXPECT_EQ(late, c.late) << c.what;
  }
}

TEST(ReorderWindow, AGapTooWideIsNotWaitedFor) {
  std::vector<Arrival> arrivals{{1, false, 0ms}};
  for (std::uint16_t sequence = 3; sequence < 3 + ReorderWindow::maxHeld + 1; ++sequence) {
    arrivals.push_back({sequence, false, 1ms});
  }
  const auto [order, late] = run(arrivals, 1ms);
  EXPECT_EQ(order.size(), ReorderWindow::maxHeld + 2);
  EXPECT_EQ(late, 0);
}

} // namespace
} // namespace skrivotest
