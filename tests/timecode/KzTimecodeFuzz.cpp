// libFuzzer target over the timecode arithmetic: typed text, timecode text and
// the round trip, with fuzzed arguments. Sanitizer reports and broken
// invariants abort, which libFuzzer reports as a crash.
//
// Input: a flag byte (bit 0 ntsc, bit 1 dropFrame, bits 2-3 the start
// timecode, bit 7 a full 64-bit timebase instead of one byte less 8), the
// timebase, the frame count and the start frame (64-bit little-endian), then
// the text.
#include "timecode/KzTimecode.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

class Input {
public:
  Input(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  template <typename T>
  T take() {
    T value{};
    const std::size_t n = std::min(sizeof(T), size_);
    std::memcpy(&value, data_, n);
    data_ += n;
    size_ -= n;
    return value;
  }

  std::string rest() const { return std::string(reinterpret_cast<const char*>(data_), size_); }

private:
  const uint8_t* data_;
  std::size_t size_;
};

void check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

// Timebases up to this keep a day of frames far inside 64 bits.
constexpr int64_t checkedTimebaseLimit = 1000000;

bool isUsualShape(const std::string& timecode) {
  return timecode.size() >= 11 && timecode[2] == ':' && timecode[5] == ':' &&
         (timecode[8] == ':' || timecode[8] == ';');
}

// The timecode of any count reads back as the count wrapped into the day.
void checkRoundTrip(int64_t count, int64_t timebase, bool ntsc, bool dropFrame, int64_t startFrame) {
  const std::string timecode = KzTimecode::timecodeFromFrameCount(count, timebase, ntsc, dropFrame, startFrame);
  check(isUsualShape(timecode));
  const int64_t base = timebase > 0 ? timebase : 30;
  if (base > checkedTimebaseLimit) {
    return;
  }
  const bool numbered = dropFrame && (base == 30 || base == 60);
  const int64_t day = numbered ? (base == 30 ? 2589408 : 5178816) : base * 86400;
  const int64_t start = startFrame < 0 ? 107892 : startFrame;
  const int64_t wrapped = (count % day + day) % day;
  const int64_t expected = (wrapped + start % day) % day;
  check(timecode[8] == (numbered ? ';' : ':'));
  check(KzTimecode::frameCountFromTimecode(timecode, timebase, ntsc, dropFrame, startFrame) == expected - start);
}

// Whether every lead byte has the continuation bytes it announces, and no
// continuation byte stands alone: then characters are the sequences.
bool isUtf8(std::string_view text) {
  std::size_t expected = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool continuation = (byte & 0xC0) == 0x80;
    if (expected > 0) {
      if (!continuation) {
        return false;
      }
      --expected;
    } else if (continuation || byte >= 0xF8) {
      return false;
    } else {
      expected = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : 0;
    }
  }
  return expected == 0;
}

std::ptrdiff_t characterCount(std::string_view text) {
  return std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
}

// Whatever is typed, a start timecode of eleven characters gives eleven
// (the render hands over UTF-8 only).
void checkUserString(const std::string& text, bool dropFrame, const std::string& startTimecode) {
  const std::string timecode = KzTimecode::timecodeFromUserString(text, dropFrame, startTimecode);
  if (isUtf8(text) && isUtf8(startTimecode) && characterCount(startTimecode) == 11 && characterCount(text) != 11) {
    check(characterCount(timecode) == 11);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  Input input(data, size);
  const auto flags = input.take<uint8_t>();
  const bool ntsc = (flags & 1) != 0;
  const bool dropFrame = (flags & 2) != 0;
  const int64_t timebase = (flags & 0x80) != 0 ? input.take<int64_t>() : int64_t{input.take<uint8_t>()} - 8;
  const auto count = input.take<int64_t>();
  const auto startFrame = input.take<int64_t>();
  const std::string text = input.rest();
  const std::array<std::string, 4> startTimecodes{"", "00:00:00:00", "01:00:00;00", text};
  const std::string& startTimecode = startTimecodes[(flags >> 2) & 3];

  checkRoundTrip(count, timebase, ntsc, dropFrame, startFrame);
  checkUserString(text, dropFrame, startTimecode);
  KzTimecode::frameCountFromTimecode(text, timebase, ntsc, dropFrame, startFrame);
  check(isUsualShape(KzTimecode::timecode(text, count, timebase, ntsc, dropFrame)));
  KzTimecode::timecodeInRange(text, startTimecode, KzTimecode::timecodeFromUserString(text, dropFrame, ""));
  KzTimecode::timecodeFromSeconds(std::bit_cast<double>(count), std::bit_cast<float>(static_cast<uint32_t>(startFrame)),
                                  dropFrame);
  KzTimecode::addDroppedFrames(static_cast<uint64_t>(count), std::bit_cast<double>(startFrame));
  KzTimecode::subtractDroppedFrames(static_cast<uint64_t>(count), std::bit_cast<double>(startFrame));
  modulus(std::bit_cast<double>(count), std::bit_cast<double>(startFrame));
  return 0;
}
