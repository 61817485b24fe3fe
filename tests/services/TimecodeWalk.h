#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testservices {

// What a tablet should decode for frames first to first+count-1 of a sequence from `start`,
// with the effect's default offset: each frame's offset timecode, then its own.
std::vector<std::string> expectedTimecodes(int64_t timebase, bool ntsc, bool dropFrame, const std::string& start,
                                           int count, int first = 0);

// The timecodes a tablet decoded walked against those a host should have sent, which they
// must follow in order with none that was not expected: what went missing on the way.
struct Walk {
  std::string outOfOrder; // empty when every decoded timecode was expected, in order
  std::size_t missing = 0;
  std::string firstMissing; // the first expected timecode that did not come
  std::size_t cutPairs = 0; // frames of which only one of the two timecodes came
  bool endsOnTheLastFrame = false;
};

Walk walk(const std::vector<std::string>& decoded, const std::vector<std::string>& expected);

// A play: empty when the decoded timecodes agree with the expected ones. A cycle the JACK
// server missed (an xrun) loses what the monitor would have read in it, at most the two
// timecodes of one frame; beyond that every expected timecode must be there.
std::string differenceFrom(const std::vector<std::string>& decoded, const std::vector<std::string>& expected,
                           std::size_t xruns);

// An export renders faster than real time, and the filter thins what it sends then: frames
// beyond its pace give way, the oldest first, and the tablet follows on to the last frame.
// So the decoded timecodes must come frame by frame (a frame's offset timecode, then its own),
// ending on the last frame; a cycle the JACK server missed may cut one frame's pair, or the
// last one.
std::string exportDifference(const std::vector<std::string>& decoded, const std::vector<std::string>& expected,
                             std::size_t xruns);

} // namespace testservices
