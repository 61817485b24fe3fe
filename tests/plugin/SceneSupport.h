#pragma once

// What the effect's tests set up in a render scene of the reference host.

#include "host/RenderObjects.h"

#include <cstddef>
#include <set>
#include <string>
#include <sys/types.h>

namespace skrivotest {

// The digits of a timecode as the tablet reads them, "01:00:33;10" -> "01003310".
std::string digitsOf(const std::string& timecode);

// The effect's three parameters as a user set them, at `rate` frames per second.
void setParameters(host::RenderScene& scene, const std::string& start = "00:00:00:00", bool dropFrame = false,
                   const std::string& offset = "-00:00:02:15", double rate = 30);

// The ids of the threads this process runs now, the calling one included.
std::set<pid_t> threadsOfProcess();
// How many of the threads running now were not among `before`.
std::size_t threadsStartedSince(const std::set<pid_t>& before);
// True once none of the threads started since `before` is listed, within a few seconds:
// the kernel lists a joined thread until it has finished exiting, a moment after the join,
// and on a loaded machine that moment can be long.
bool threadsStartedSinceHaveEnded(const std::set<pid_t>& before);

} // namespace skrivotest
