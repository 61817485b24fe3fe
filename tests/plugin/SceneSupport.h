#pragma once

// What the effect's tests set up in a render scene of the reference host.

#include "host/RenderObjects.h"
#include "ProcessThreads.h"

#include <string>

namespace skrivotest {

// The digits of a timecode as the tablet reads them, "01:00:33;10" -> "01003310".
std::string digitsOf(const std::string& timecode);

// The effect's three parameters as a user set them, at `rate` frames per second.
void setParameters(host::RenderScene& scene, const std::string& start = "00:00:00:00", bool dropFrame = false,
                   const std::string& offset = "-00:00:02:15", double rate = 30);

using testservices::threadsOfProcess;
using testservices::threadsStartedSince;
using testservices::threadsStartedSinceHaveEnded;

} // namespace skrivotest
