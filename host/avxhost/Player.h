#pragma once

#include "acf/ACFInterfaces.h"
#include "host/Recorder.h"
#include "host/RenderObjects.h"
#include "host/avxhost/Console.h"
#include "host/avxhost/EffectParameters.h"
#include "host/avxhost/ExpectedTimecodes.h"
#include "host/avxhost/PlayOptions.h"

#include <chrono>
#include <cstdint>

namespace host::avxhost {

// Plays the options' frames through an effect as an editor's render thread
// does, from InitializeEffect to EndEffect, and prints each frame with the
// timecodes it should send.
class Player {
public:
  Player(const PlayOptions& options, Console& console, host::Recorder& recorder, IAVXEffect& effect,
         const EffectParameters& parameters);

  // Throws PlayError when a call fails.
  void play();

private:
  std::chrono::steady_clock::duration frameTime(int64_t frames) const;
  void playFrame(int32_t frame, void* effectData, void* rangeData);

  const PlayOptions& options_;
  Console& console_;
  host::Recorder& recorder_;
  IAVXEffect& effect_;
  const std::string start_;
  const std::string offset_;
  host::RenderScene scene_;
  ExpectedTimecodes expected_;
};

} // namespace host::avxhost
