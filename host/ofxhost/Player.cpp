/*
 * Plays a frame range through a plug-in's render action and verifies the pixels of each frame. The
 * calling thread begins the sequence, puts runs of frame numbers on a queue and closes it, while
 * worker threads take frames off and render them. During a render the plug-in asks for images
 * through fetch, which finds the pictures of that frame in rendering_, a map the threads share
 * under a lock. The first failure is recorded and the remaining frames are skipped. Only after the
 * workers are joined is the sequence ended and the failure thrown.
 */
#include "host/ofxhost/Player.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace host::ofxhost {
namespace {

// Source and output of a frame are filled from different seeds, so a render that leaves
// the output as it was shows.
std::uint64_t sourceSeed(int32_t frame) { return static_cast<std::uint64_t>(int64_t{frame}) * 2 + 1; }
// Source seeds are odd and output seeds even, so no two ever coincide: frame 0 has 1 and 2, frame
// 1 has 3 and 4. Widening to 64 bits before doubling keeps large frame numbers from overflowing.
std::uint64_t outputSeed(int32_t frame) { return static_cast<std::uint64_t>(int64_t{frame}) * 2 + 2; }

std::string frameText(int32_t frame) { return "frame " + std::to_string(frame); }

} // namespace

// The window is read from settings_, not from the parameter, which has been moved from by then.
// This depends on settings_ being declared before window_ in the class.
Player::Player(Plugin& plugin, Instance& instance, PlaySettings settings, FrameDone frameDone)
    : plugin_(plugin),
      instance_(instance),
      settings_(std::move(settings)),
      frameDone_(std::move(frameDone)),
      window_(settings_.renderWindow.value_or(OfxRectI{0, 0, instance.setup().width, instance.setup().height})),
      fullySafe_(instance.effect().properties().string(kOfxImageEffectPluginRenderThreadSafety) ==
                 std::optional<std::string>(kOfxImageEffectRenderFullySafe)) {
  // The effect keeps a pointer to this player until the destructor clears it, so the instance must
  // outlive the player.
  instance_.effect().setFetcher(this);
}

Player::~Player() { instance_.effect().setFetcher(nullptr); }

void Player::play() {
  // Images already held at this point are subtracted at the end, so only those fetched during this
  // play count as kept.
  const std::size_t heldBefore = imagesHeld();
  sequenceAction(kOfxImageEffectActionBeginSequenceRender);
  if (settings_.park) {
    // The parked frame is rendered on the calling thread, before any worker exists, and
    // dispatchOrder leaves it out. If it fails, hand sees the failure and gives out nothing.
    renderFrame(instance_.setup().firstFrame);
  }
  {
    // The jthreads join when this block closes, so every render is over before the sequence ends,
    // and failure_ can then be read without its lock.
    std::vector<std::jthread> workers;
    for (unsigned t = 0; t < std::max(1u, settings_.threads); ++t) {
      workers.emplace_back([this] { work(); });
    }
    hand(dispatchOrder());
  }
  if (failed()) {
    // A host ends the sequence it began, whatever became of its frames.
    PropertySet arguments = sequenceArguments();
    // Uses call rather than sequenceAction, so that a bad status here can't throw and hide the
    // failure that came first.
    plugin_.call(kOfxImageEffectActionEndSequenceRender, instance_.effect().handle(), &arguments);
    throw HostError(failure_);
  }
  sequenceAction(kOfxImageEffectActionEndSequenceRender);
  if (const std::size_t held = imagesHeld() - heldBefore; held > 0) {
    throw HostError("the plug-in kept " + std::to_string(held) + " image(s) it fetched without releasing them");
  }
}

std::vector<std::vector<int32_t>> Player::dispatchOrder() const {
  std::vector<std::vector<int32_t>> runs;
  const InstanceSetup& setup = instance_.setup();
  // Frames are counted in 64 bits, so that stepping past a last frame near the int32_t maximum
  // ends the loop instead of overflowing. With frames 0 to 9 and 3 ahead, the length is 4 and the
  // runs are 0 3 2 1, then 4 7 6 5, then 8 9.
  const int64_t length = int64_t{settings_.ahead} + 1;
  for (int64_t first = int64_t{setup.firstFrame} + (settings_.park ? 1 : 0); first <= setup.lastFrame; first += length) {
    // The frame due first, then those ahead of it from the farthest back.
    std::vector<int32_t>& run = runs.emplace_back(1, static_cast<int32_t>(first));
    for (int64_t frame = std::min<int64_t>(first + length - 1, setup.lastFrame); frame > first; --frame) {
      run.push_back(static_cast<int32_t>(frame));
    }
  }
  return runs;
}

// Hands the runs of frames to the render threads, each at its first frame's time when
// playing in real time, then tells them there are no more.
void Player::hand(const std::vector<std::vector<int32_t>>& runs) {
  const auto started = std::chrono::steady_clock::now();
  const InstanceSetup& setup = instance_.setup();
  for (const std::vector<int32_t>& run : runs) {
    if (failed()) {
      break;
    }
    if (settings_.realtime) {
      // The wait is measured from the common start, so delays don't add up from run to run: at 25
      // frames per second, a run beginning 50 frames after the first goes out at 2 seconds, or at
      // once when that has passed.
      const double seconds = static_cast<double>(int64_t{run.front()} - setup.firstFrame) / setup.rate;
      std::this_thread::sleep_until(started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                  std::chrono::duration<double>(seconds)));
    }
    {
      std::lock_guard lock(queueMutex_);
      queue_.insert(queue_.end(), run.begin(), run.end());
    }
    queueChanged_.notify_all();
  }
  {
    std::lock_guard lock(queueMutex_);
    // Must be reached after a failure too: it is what lets idle workers return, and without it the
    // join in play would never finish.
    queueClosed_ = true;
  }
  queueChanged_.notify_all();
}

void Player::work() {
  for (;;) {
    int32_t frame;
    {
      std::unique_lock lock(queueMutex_);
      queueChanged_.wait(lock, [this] { return !queue_.empty() || queueClosed_; });
      // The wait ends with an empty queue only once it is closed, so this is the end of the work.
      // Frames still queued at closing are taken first.
      if (queue_.empty()) {
        return;
      }
      frame = queue_.front();
      queue_.pop_front();
    }
    // After a failure the rest of the queue is emptied without rendering.
    if (failed()) {
      continue;
    }
    try {
      renderFrame(frame);
    } catch (const std::exception& error) {
      // An exception leaving a thread's function would terminate the program, so it becomes a
      // recorded failure instead.
      fail(frameText(frame) + ": " + error.what());
    }
  }
}

PropertySet Player::renderArguments(int32_t frame) const {
  PropertySet arguments;
  arguments.setDouble(kOfxPropTime, frame);
  arguments.setString(kOfxImageEffectPropFieldToRender, kOfxImageFieldNone);
  arguments.setInts(kOfxImageEffectPropRenderWindow, {window_.x1, window_.y1, window_.x2, window_.y2});
  arguments.setDoubles(kOfxImageEffectPropRenderScale, {1, 1});
  arguments.setInt(kOfxImageEffectPropSequentialRenderStatus, sequential() ? 1 : 0);
  arguments.setInt(kOfxImageEffectPropInteractiveRenderStatus, instance_.setup().interactive ? 1 : 0);
  return arguments;
}

void Player::renderFrame(int32_t frame) {
  const InstanceSetup& setup = instance_.setup();
  Render render{std::make_shared<Picture>(setup.format, setup.width, setup.height, settings_.topDown),
                std::make_shared<Picture>(setup.format, setup.width, setup.height, settings_.topDown)};
  // A second copy of the output's starting content, from the same seed, lets the comparison show
  // whether pixels outside the window were touched.
  Picture before(setup.format, setup.width, setup.height, settings_.topDown);
  render.source->fill(sourceSeed(frame));
  render.output->fill(outputSeed(frame));
  before.fill(outputSeed(frame));
  {
    std::lock_guard lock(renderingMutex_);
    // The map points at a local of this call, so the entry has to be in place before the plug-in
    // can fetch and gone before the function returns.
    rendering_[frame] = &render;
  }
  PropertySet arguments = renderArguments(frame);
  OfxStatus identity;
  OfxStatus rendered = kOfxStatOK;
  {
    // One lock covers both the identity question and the render, so a plug-in that isn't fully
    // safe gets the pair without another thread's in between. For a fully safe one it is never
    // taken.
    std::unique_lock unsafe(unsafeRender_, std::defer_lock);
    if (!fullySafe_) {
      unsafe.lock();
    }
    // Every host asks first: an identity is not rendered at all.
    PropertySet identityOut;
    identityOut.setString(kOfxPropName, "");
    identityOut.setDouble(kOfxPropTime, frame);
    identity = plugin_.call(kOfxImageEffectActionIsIdentity, instance_.effect().handle(), &arguments, &identityOut);
    // The default reply means "not an identity", and only then is the frame rendered. Otherwise
    // `rendered` keeps its initial value and one of the identity checks below returns first.
    if (identity == kOfxStatReplyDefault) {
      rendered = plugin_.call(kOfxImageEffectActionRender, instance_.effect().handle(), &arguments);
    }
  }
  {
    std::lock_guard lock(renderingMutex_);
    rendering_.erase(frame);
  }
  if (identity == kOfxStatOK) {
    return fail(frameText(frame) + ": the plug-in claims to be an identity, so a host would not render it");
  }
  if (identity != kOfxStatReplyDefault) {
    return fail(std::string(kOfxImageEffectActionIsIdentity) + " of " + frameText(frame) + " failed with " +
                statusText(identity));
  }
  if (rendered != kOfxStatOK) {
    return fail(std::string(kOfxImageEffectActionRender) + " of " + frameText(frame) + " failed with " +
                statusText(rendered));
  }
  if (const std::optional<std::string> difference = render.source->differenceOf(*render.output, before, window_)) {
    return fail(frameText(frame) + ": " + *difference);
  }
  // Reached only by a frame that passed every check, and called without any of the player's locks
  // held.
  frameDone_(frame);
}

// An export on one thread, frame after frame, is a sequential render.
bool Player::sequential() const {
  // The same answer goes into the sequence and the render arguments, so the plug-in is told one
  // thing throughout.
  return !instance_.setup().interactive && settings_.threads == 1 && settings_.ahead == 0;
}

PropertySet Player::sequenceArguments() const {
  const InstanceSetup& setup = instance_.setup();
  PropertySet arguments;
  arguments.setDoubles(kOfxImageEffectPropFrameRange,
                       {static_cast<double>(setup.firstFrame), static_cast<double>(setup.lastFrame)});
  arguments.setDouble(kOfxImageEffectPropFrameStep, 1);
  arguments.setInt(kOfxPropIsInteractive, setup.interactive ? 1 : 0);
  arguments.setDoubles(kOfxImageEffectPropRenderScale, {1, 1});
  arguments.setInt(kOfxImageEffectPropSequentialRenderStatus, sequential() ? 1 : 0);
  arguments.setInt(kOfxImageEffectPropInteractiveRenderStatus, setup.interactive ? 1 : 0);
  return arguments;
}

void Player::sequenceAction(const char* action) {
  PropertySet arguments = sequenceArguments();
  plugin_.require(action, instance_.effect().handle(), &arguments);
}

std::unique_ptr<FetchedImage> Player::fetch(const Clip& clip, OfxTime time, OfxStatus& status) {
  // Times between frames go to the nearest: 12.4 finds frame 12.
  const auto frame = static_cast<int32_t>(std::lround(time));
  const bool output = clip.name() == kOfxImageEffectOutputClipName;
  std::shared_ptr<Picture> picture;
  {
    std::lock_guard lock(renderingMutex_);
    if (const auto found = rendering_.find(frame); found != rendering_.end()) {
      // The shared pointer is copied under the lock, because the Render belongs to another call
      // that may finish at any moment. The copy keeps the picture alive for as long as the plug-in
      // holds the image.
      picture = output ? found->second->output : found->second->source;
    }
  }
  if (!picture && output) {
    // Only a render has an output image, and only at its own time.
    status = kOfxStatFailed;
    return nullptr;
  }
  if (!picture) {
    // A frame other than those rendering: the source as it is at that time.
    const InstanceSetup& setup = instance_.setup();
    picture = std::make_shared<Picture>(setup.format, setup.width, setup.height, settings_.topDown);
    // The seed is the one renderFrame uses, so a neighbouring frame looks the same whether or not
    // it is being rendered.
    picture->fill(sourceSeed(frame));
  }
  return imageOver(std::move(picture), frame, output ? "output" : "source");
}

std::unique_ptr<FetchedImage> Player::imageOver(std::shared_ptr<Picture> picture, int32_t frame,
                                                const char* kind) const {
  auto image = std::make_unique<FetchedImage>();
  PropertySet& properties = image->properties;
  const PixelFormat& format = picture->format();
  properties.setString(kOfxPropType, kOfxTypeImage);
  properties.setString(kOfxImageEffectPropPixelDepth, format.depth);
  properties.setString(kOfxImageEffectPropComponents, format.components);
  // RGB has no alpha to multiply by, hence opaque.
  properties.setString(kOfxImageEffectPropPreMultiplication,
                       format.components == kOfxImageComponentRGB ? kOfxImageOpaque : kOfxImagePreMultiplied);
  properties.setDoubles(kOfxImageEffectPropRenderScale, {1, 1});
  properties.setDouble(kOfxImagePropPixelAspectRatio, 1);
  properties.setPointer(kOfxImagePropData, picture->origin());
  properties.setInts(kOfxImagePropBounds, {0, 0, picture->width(), picture->height()});
  properties.setInts(kOfxImagePropRegionOfDefinition, {0, 0, picture->width(), picture->height()});
  properties.setInt(kOfxImagePropRowBytes, picture->rowBytes());
  properties.setString(kOfxImagePropField, kOfxImageFieldNone);
  properties.setString(kOfxImagePropUniqueIdentifier, std::string(kind) + " " + frameText(frame));
  // Comes after the last property is set, so that leaveOut works on the complete set.
  plugin_.host().leaveOut(properties);
  // The image takes its share of the picture last, as the lines above still read from it; the data
  // pointer stays valid while the image lives.
  image->pixels = std::move(picture);
  return image;
}

void Player::fail(const std::string& why) {
  std::lock_guard lock(failureMutex_);
  // Tested again under the lock so that of two threads failing together only the first leaves its
  // message. The text is written before the flag is released, so whoever sees the flag finds the
  // text complete.
  if (!failed()) {
    failure_ = why;
    failed_.store(true, std::memory_order_release);
  }
}

} // namespace host::ofxhost
