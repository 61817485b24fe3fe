// skrivo-monitor's parts that need no JACK: telling the two timecodes of a
// frame apart, and its options.
#include "host/Version.h"
#include "host/monitor/MonitorOptions.h"
#include "host/monitor/TimecodeReadout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using host::monitor::MonitorOptions;
using host::monitor::parseMonitorOptions;
using host::monitor::TimecodeReadout;
using testing::HasSubstr;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Feeds `timecodes` `gap` apart; gives the field each was taken as, "o" or "f".
std::string fieldsOf(TimecodeReadout& readout, const std::vector<std::string>& timecodes,
                     Clock::time_point& at, Clock::duration gap = 1ms) {
  std::string fields;
  for (const std::string& timecode : timecodes) {
    fields += readout.take(timecode, at) == TimecodeReadout::Field::offset ? 'o' : 'f';
    at += gap;
  }
  return fields;
}

TEST(MonitorReadout, TellsTheOffsetFromTheFramesOwnTimecode) {
  TimecodeReadout readout;
  Clock::time_point at{};
  // Two frames, then the last frame's own again at the end of the range.
  EXPECT_EQ(fieldsOf(readout, {"00:59:57:15", "01:00:00:00", "00:59:57:16", "01:00:00:01", "01:00:00:01"}, at),
            "ofoff");
  EXPECT_EQ(readout.offset(), "00:59:57:16");
  EXPECT_EQ(readout.frame(), "01:00:00:01");
  // The next range starts with an offset again, even with no offset at all (both alike).
  EXPECT_EQ(fieldsOf(readout, {"00:00:00:05", "00:00:00:05", "00:00:00:06", "00:00:00:06", "00:00:00:06"}, at),
            "ofoff");
}

TEST(MonitorReadout, APauseEndsAPairThatALostTimecodeBroke) {
  TimecodeReadout readout;
  Clock::time_point at{};
  // The offset of the first frame was lost: the labels are wrong until the play pauses.
  EXPECT_EQ(fieldsOf(readout, {"01:00:00:00", "00:59:57:16"}, at), "of");
  at += 2s;
  EXPECT_EQ(fieldsOf(readout, {"00:59:58:00", "01:00:00:15"}, at), "of");
  EXPECT_EQ(readout.offset(), "00:59:58:00");
  EXPECT_EQ(readout.frame(), "01:00:00:15");
}

TEST(MonitorOptions, RefusesEveryWrongArgumentNamingIt) {
  struct Misuse {
    std::vector<std::string> arguments;
    const char* message;
  };
  const Misuse misuses[] = {
      {{"--send"}, "--send needs a value"},
      {{"--send", "stop"}, "wrong value \"stop\" for --send: play, rewind or ff"},
      {{"--name"}, "--name needs a value"},
      {{"--name", ""}, "wrong value \"\" for --name: a JACK client name of 1 to"},
      {{"--name", std::string(200, 'x')}, "\" for --name"},
      {{"--loud"}, "unexpected argument \"--loud\""},
      {{"play"}, "unexpected argument \"play\""},
  };
  for (const Misuse& misuse : misuses) {
    testing::internal::CaptureStderr();
    const auto parsed = parseMonitorOptions(misuse.arguments);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(std::holds_alternative<int>(parsed)) << misuse.message;
    EXPECT_EQ(std::get<int>(parsed), 2) << misuse.message;
    EXPECT_THAT(err, testing::StartsWith("skrivo-monitor: "));
    EXPECT_THAT(err, HasSubstr(misuse.message));
  }
}

TEST(MonitorOptions, HelpAndVersionEndAtOnce) {
  testing::internal::CaptureStdout();
  const auto version = parseMonitorOptions({"--version"});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "skrivo-monitor " + std::string(host::kVersion) + "\n");
  EXPECT_EQ(std::get<int>(version), 0);
  testing::internal::CaptureStdout();
  const auto help = parseMonitorOptions({"--send", "play", "--help"});
  EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("--drop-frame"));
  EXPECT_EQ(std::get<int>(help), 0);

  const auto parsed = parseMonitorOptions({"--send", "rewind", "--name", "Pad", "--drop-frame"});
  const MonitorOptions& options = std::get<MonitorOptions>(parsed);
  EXPECT_EQ(options.sendNote, 0x5B);
  EXPECT_EQ(options.clientName, "Pad");
  EXPECT_TRUE(options.dropFrame);
}

} // namespace
