#pragma once

#include "ChildProcess.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace testservices {

// skrivo-monitor (the stand-in tablet) on the private JACK server, writing one line per
// timecode it decodes into a file of its own.
class TabletMonitor {
public:
  TabletMonitor(const std::string& monitorPath, bool dropFrame);
  ~TabletMonitor();
  TabletMonitor(const TabletMonitor&) = delete;
  TabletMonitor& operator=(const TabletMonitor&) = delete;

  // Its port is there: a sender connects to it from now on.
  bool ready() const { return ready_; }

  // Stops it once the last messages are in; the timecodes it decoded, in order.
  std::vector<std::string> decoded();
  // The cycles the JACK server missed while the monitor listened; known once decoded() returned.
  std::size_t xruns() const { return xruns_; }

private:
  std::string path_;
  std::unique_ptr<ChildProcess> process_;
  bool ready_ = false;
  std::size_t xruns_ = 0;
};

// What the monitor should decode for frames first to first+count-1 of a sequence from
// `start`, with the effect's default offset: each frame's offset timecode, then its own.
std::vector<std::string> expectedTimecodes(int64_t timebase, bool ntsc, bool dropFrame, const std::string& start,
                                           int count, int first = 0);

// A play: empty when the decoded timecodes agree with the expected ones. A cycle the JACK
// server missed (an xrun) loses what the monitor would have read in it, at most the two
// timecodes of one frame; beyond that every expected timecode must be there, in order.
std::string differenceFrom(const std::vector<std::string>& decoded, const std::vector<std::string>& expected,
                           std::size_t xruns);

// An export renders faster than real time, and the effect thins what it sends then: frames
// beyond its pace give way, the oldest first, and the tablet follows on to the last frame.
// So the decoded timecodes must come frame by frame (a frame's offset timecode, then its own),
// ending on the last frame; a cycle the JACK server missed may cut one frame's pair, or the
// last one.
std::string exportDifference(const std::vector<std::string>& decoded, const std::vector<std::string>& expected,
                             std::size_t xruns);

} // namespace testservices
