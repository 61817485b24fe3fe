#pragma once

#include "host/ofxhost/Instance.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace host::ofxhost {

// How the frames are rendered.
struct PlaySettings {
  unsigned threads = 1;
  // Frames rendered ahead of the one due: each run of ahead + 1 frames goes out with the
  // frame due first and then the others from the farthest ahead back, as a host rendering
  // ahead on several threads hands them out.
  unsigned ahead = 0;
  // The first frame rendered alone before the rest, as an editor shows the frame it is
  // parked on before the user plays from it.
  bool park = false;
  bool realtime = false; // each run of frames no earlier than its first frame's time at the rate
  std::optional<OfxRectI> renderWindow; // the whole image when not given
  bool topDown = false;                 // rows stored top down: negative row bytes
};

// Renders the instance's frame range from its begin-sequence action to its end, on the
// settings' threads, and checks each output against its input: the plug-in must copy the
// render window and touch nothing else. Serves the instance's clips their images meanwhile.
class Player : private ImageFetcher {
public:
  // Called on a render thread as each frame is done, in the order they finish.
  using FrameDone = std::function<void(int32_t frame)>;

  Player(Plugin& plugin, Instance& instance, PlaySettings settings, FrameDone frameDone);
  ~Player() override;
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  // Throws HostError with the first failure: an action failed, an output was not its input,
  // the plug-in claimed to be an identity, or it kept images it fetched.
  void play();

private:
  struct Render {
    std::shared_ptr<Picture> source;
    std::shared_ptr<Picture> output;
  };

  std::unique_ptr<FetchedImage> fetch(const Clip& clip, OfxTime time, OfxStatus& status) override;
  std::unique_ptr<FetchedImage> imageOver(std::shared_ptr<Picture> picture, int32_t frame, const char* kind) const;
  std::vector<std::vector<int32_t>> dispatchOrder() const;
  void hand(const std::vector<std::vector<int32_t>>& runs);
  void work();
  void renderFrame(int32_t frame);
  bool sequential() const;
  PropertySet sequenceArguments() const;
  void sequenceAction(const char* action);
  PropertySet renderArguments(int32_t frame) const;
  void fail(const std::string& why);
  bool failed() const { return failed_.load(std::memory_order_acquire); }

  Plugin& plugin_;
  Instance& instance_;
  const PlaySettings settings_;
  const FrameDone frameDone_;
  const OfxRectI window_;
  const bool fullySafe_;

  std::mutex renderingMutex_;
  std::map<int32_t, Render*> rendering_; // the renders in progress, by frame
  std::mutex unsafeRender_;              // held around a render unless the plug-in is fully safe

  std::mutex queueMutex_;
  std::condition_variable queueChanged_;
  std::deque<int32_t> queue_;
  bool queueClosed_ = false;

  std::mutex failureMutex_;
  std::string failure_;
  std::atomic<bool> failed_{false};
};

} // namespace host::ofxhost
