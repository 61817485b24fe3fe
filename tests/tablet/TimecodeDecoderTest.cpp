#include "tablet/TimecodeDecoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tablet::TimecodeDecoder;

struct Message {
  uint8_t status, controller, value;
};

// The digit run the module sends for a timecode text, digits from the right.
std::vector<Message> runFor(const std::string& timecode) {
  std::vector<Message> run;
  uint8_t controller = 0x41;
  for (auto it = timecode.rbegin(); it != timecode.rend(); ++it) {
    if (*it >= '0' && *it <= '9') {
      run.push_back({0xB0, controller++, static_cast<uint8_t>(*it)});
    }
  }
  return run;
}

std::vector<std::string> decodeAll(TimecodeDecoder& decoder, const std::vector<Message>& messages) {
  std::vector<std::string> timecodes;
  for (const Message& m : messages) {
    if (auto timecode = decoder.feed(m.status, m.controller, m.value)) {
      timecodes.push_back(*timecode);
    }
  }
  return timecodes;
}

TEST(SkrivoMonitorDecoder, RecordedRunOfTheModuleSpellsItsTimecode) {
  // B0 41 35 B0 42 32 ... B0 48 30, as sent for 01:00:30;25.
  const std::vector<Message> recorded = {{0xB0, 0x41, 0x35}, {0xB0, 0x42, 0x32}, {0xB0, 0x43, 0x30},
                                         {0xB0, 0x44, 0x33}, {0xB0, 0x45, 0x30}, {0xB0, 0x46, 0x30},
                                         {0xB0, 0x47, 0x31}, {0xB0, 0x48, 0x30}};
  TimecodeDecoder decoder;
  EXPECT_EQ(decodeAll(decoder, recorded), std::vector<std::string>{"01:00:30:25"});
  EXPECT_EQ(decoder.timecodes(), 1u);
  EXPECT_EQ(decoder.incompleteRuns() + decoder.outOfOrderRuns(), 0u);
}

TEST(SkrivoMonitorDecoder, IncompleteRunIsCountedAndTheNextOneStillDecodes) {
  std::vector<Message> messages = runFor("01:00:00:00");
  messages.resize(5);
  for (const Message& m : runFor("01:00:00:01")) {
    messages.push_back(m);
  }
  TimecodeDecoder decoder;
  EXPECT_EQ(decodeAll(decoder, messages), std::vector<std::string>{"01:00:00:01"});
  EXPECT_EQ(decoder.incompleteRuns(), 1u);
  EXPECT_EQ(decoder.outOfOrderRuns(), 0u);
}

TEST(SkrivoMonitorDecoder, OutOfOrderRunIsCountedOnceAndDropped) {
  std::vector<Message> messages = runFor("12:34:56:07");
  std::swap(messages[2], messages[3]);
  for (const Message& m : runFor("12:34:56:08")) {
    messages.push_back(m);
  }
  TimecodeDecoder decoder;
  EXPECT_EQ(decodeAll(decoder, messages), std::vector<std::string>{"12:34:56:08"});
  EXPECT_EQ(decoder.outOfOrderRuns(), 1u);
  EXPECT_EQ(decoder.incompleteRuns(), 0u);
}

TEST(SkrivoMonitorDecoder, IgnoresOtherMessages) {
  std::vector<Message> messages = runFor("00:00:10:00");
  messages.insert(messages.begin() + 3, {0x90, 0x5E, 0x7F});  // a note
  messages.insert(messages.begin() + 4, {0xB1, 0x41, 0x31});  // another channel
  messages.insert(messages.begin() + 5, {0xB0, 0x10, 0x31});  // another controller
  TimecodeDecoder decoder;
  EXPECT_EQ(decodeAll(decoder, messages), std::vector<std::string>{"00:00:10:00"});
}

TEST(SkrivoMonitorDecoder, NonDigitValueAbandonsTheRun) {
  std::vector<Message> messages = runFor("00:00:10:00");
  messages[4].value = 'x';
  TimecodeDecoder decoder;
  EXPECT_TRUE(decodeAll(decoder, messages).empty());
  EXPECT_EQ(decoder.incompleteRuns(), 1u);
}

} // namespace
