#pragma once

#include "ChildProcess.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace testservices {

// skrivo-monitor (at `monitorPath`) as the tablet on the private JACK server, writing one
// line per timecode it decodes into a file of its own.
class TabletMonitor {
public:
  TabletMonitor(const std::string& monitorPath, bool dropFrame);
  ~TabletMonitor();
  TabletMonitor(const TabletMonitor&) = delete;
  TabletMonitor& operator=(const TabletMonitor&) = delete;

  // True once its input port is on the graph.
  bool ready() const { return ready_; }
  // Waits (bounded) until it has decoded `timecode`, then until nothing more came for
  // `quiet`; true when the timecode came.
  bool waitForTimecode(const std::string& timecode, std::chrono::milliseconds timeout,
                       std::chrono::milliseconds quiet = std::chrono::seconds(1)) const;
  // Stops it once the last messages are in; the timecodes it decoded, in order (each
  // frame's offset timecode, then its own).
  std::vector<std::string> decoded();
  // The cycles the JACK server missed while it listened; known once decoded() returned.
  std::size_t xruns() const { return xruns_; }

private:
  std::vector<std::string> timecodesSoFar() const;

  std::string path_;
  std::unique_ptr<ChildProcess> process_;
  bool ready_ = false;
  std::size_t xruns_ = 0;
};

} // namespace testservices
