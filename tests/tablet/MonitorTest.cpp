// skrivo-monitor's parts that need no JACK: telling the two timecodes of a
// frame apart, its options, and the commands read from standard input.
#include "host/Version.h"
#include "tablet/CommandInput.h"
#include "tablet/MonitorOptions.h"
#include "tablet/TimecodeReadout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using tablet::MonitorOptions;
using tablet::parseMonitorOptions;
using tablet::TimecodeReadout;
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
      {{"--network"}, "--network needs a value"},
      {{"--network", ""}, "wrong value \"\" for --network: HOST[:PORT], PORT 1 to 65534"},
      {{"--network", ":5004"}, "wrong value \":5004\" for --network"},
      {{"--network", "host:"}, "wrong value \"host:\" for --network"},
      {{"--network", "host:0"}, "wrong value \"host:0\" for --network"},
      {{"--network", "host:65535"}, "wrong value \"host:65535\" for --network"}, // no room for the data port
      {{"--network", "host:99999"}, "wrong value \"host:99999\" for --network"},
      {{"--network", "host:50x"}, "wrong value \"host:50x\" for --network"},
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

  const auto parsed = parseMonitorOptions({"--send", "rewind", "--name", "Pad", "--drop-frame", "--network", "127.0.0.1:65534"});
  const MonitorOptions& options = std::get<MonitorOptions>(parsed);
  EXPECT_EQ(options.network, "127.0.0.1:65534");
  EXPECT_EQ(options.sendNote, 0x5B);
  EXPECT_EQ(options.clientName, "Pad");
  EXPECT_TRUE(options.dropFrame);
}

// The lines a piped monitor reads from `input`, written and closed by another
// thread, each shown as a failure would print it; stops at `expected` lines or
// after 10 s.
std::vector<std::string> linesFromPipe(const std::string& input, std::size_t expected) {
  int pipeEnds[2];
  EXPECT_EQ(pipe(pipeEnds), 0);
  const int savedInput = dup(STDIN_FILENO);
  dup2(pipeEnds[0], STDIN_FILENO);
  close(pipeEnds[0]);
  std::jthread writer([&input, end = pipeEnds[1]] {
    for (std::size_t written = 0; written < input.size();) {
      const ssize_t n = write(end, input.data() + written, input.size() - written);
      if (n <= 0) {
        break;
      }
      written += static_cast<std::size_t>(n);
    }
    close(end);
  });
  std::vector<std::string> lines;
  // A long line by its length, so that a failure stays readable.
  auto shown = [](const std::string& line) { return line.size() > 64 ? std::to_string(line.size()) + " bytes" : line; };
  {
    tablet::CommandInput commands(false);
    for (const auto deadline = Clock::now() + 10s; lines.size() < expected && Clock::now() < deadline;) {
      const std::vector<std::string> more = commands.poll(5ms);
      std::transform(more.begin(), more.end(), std::back_inserter(lines), shown);
    }
  }
  // Closing the reading end ends a writer still blocked, with EPIPE rather than a signal.
  dup2(savedInput, STDIN_FILENO);
  close(savedInput);
  writer.join();
  return lines;
}

TEST(MonitorCommandInput, PipedLinesAreCommandsWhateverTheirEnds) {
  std::signal(SIGPIPE, SIG_IGN);
  const std::string longLine(4 * 1024 * 1024, 'x');
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"line ends", "play\nrewind\n", {"play", "rewind"}},
      {"no line end before the end of input", "play\nff", {"play", "ff"}},
      {"CR LF", "play\r\nrewind\r\n", {"play", "rewind"}},
      // Kept to its first kibibyte: a writer without line ends holds no growing memory.
      {"4 MiB without a line end", longLine + "\nplay\n", {"1024 bytes", "play"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(linesFromPipe(c.input, c.lines.size()), c.lines) << c.name;
  }
}

} // namespace
