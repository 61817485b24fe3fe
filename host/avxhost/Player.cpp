#include "host/avxhost/Player.h"

#include "host/avxhost/PlayError.h"

#include <thread>

namespace host::avxhost {

Player::Player(const PlayOptions& options, Console& console, host::Recorder& recorder, IAVXEffect& effect,
               const EffectParameters& parameters)
    : options_(options),
      console_(console),
      recorder_(recorder),
      effect_(effect),
      start_(options.start.value_or(defaultText(*parameters.start))),
      offset_(options.offset.value_or(defaultText(*parameters.offset))),
      scene_(recorder, options.width, options.height),
      expected_(options.rate, start_, options.dropFrame, offset_) {
  scene_.effectContext.setFrameRate(options.rate);
  scene_.effectContext.parameter(parameters.start->fields()->parameterID).setText(start_);
  scene_.effectContext.parameter(parameters.dropFrame->fields()->parameterID).setBoolean(options.dropFrame);
  scene_.effectContext.parameter(parameters.offset->fields()->parameterID).setText(offset_);
  scene_.inputImage.fillPattern(1);
}

void Player::play() {
  host::EffectContext* effectContext = &scene_.effectContext;
  check(effect_.InitializeEffect(effectContext), "InitializeEffect");
  void* effectData = nullptr;
  check(effect_.BeginEffect(effectContext, &effectData), "BeginEffect");
  void* rangeData = nullptr;
  check(effect_.BeginFrameRange(effectContext, effectData, &rangeData), "BeginFrameRange");
  const auto started = std::chrono::steady_clock::now();
  // Counted in 64 bits: the range may end at the last 32-bit frame number.
  for (int64_t frame = options_.firstFrame; frame <= options_.lastFrame; ++frame) {
    if (options_.realtime) {
      std::this_thread::sleep_until(started + frameTime(frame - options_.firstFrame));
    }
    playFrame(static_cast<int32_t>(frame), effectData, rangeData);
  }
  check(effect_.EndFrameRange(effectContext, effectData, rangeData), "EndFrameRange");
  check(effect_.EndEffect(effectContext, effectData), "EndEffect");
  console_.finish();
}

std::chrono::steady_clock::duration Player::frameTime(int64_t frames) const {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(static_cast<double>(frames) / options_.rate));
}

void Player::playFrame(int32_t frame, void* effectData, void* rangeData) {
  const std::string which = " of frame " + std::to_string(frame);
  host::EffectContext* effectContext = &scene_.effectContext;
  scene_.frameContext.setFrameNumber(frame);
  void* frameData = nullptr;
  check(effect_.BeginFrame(effectContext, effectData, rangeData, &scene_.frameContext, &frameData),
        "BeginFrame" + which);
  check(scene_.render(effect_), "Render" + which);
  check(effect_.EndFrame(effectContext, effectData, rangeData, &scene_.frameContext, frameData), "EndFrame" + which);
  // Every call is recorded; a long play keeps only the current frame's.
  recorder_.clearCalls();
  const auto done = static_cast<std::size_t>(int64_t{frame} - options_.firstFrame + 1);
  const auto total = static_cast<std::size_t>(int64_t{options_.lastFrame} - options_.firstFrame + 1);
  console_.frame(done, total,
                 "frame " + std::to_string(frame) + " " + expected_.frame(frame) + " offset " + expected_.offset(frame));
}

} // namespace host::avxhost
