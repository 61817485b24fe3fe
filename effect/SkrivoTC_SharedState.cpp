#include "effect/SkrivoTC_SharedState.h"

#include "link/KzSkrivoDelegate.h"
#include "link/KzSkrivoPlugin.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace skrivo {
namespace {

struct FrameMemory {
  std::mutex mutex;
  int32_t lastFrame = -1;
  std::optional<std::string> lastTC;
};

FrameMemory& frameMemory() {
  static FrameMemory memory;
  return memory;
}

// Renders read the slots while the first lease may still be connecting, so
// the slots have a lock of their own, held only to copy or swap a pointer.
struct LinkSlots {
  std::atomic<std::shared_ptr<platform::midi::Service>> midiService; // empty: JACK
  std::mutex slotMutex;
  std::atomic<std::shared_ptr<KzSkrivoPlugin>> plugin;
  std::shared_ptr<KzSkrivoDelegate> delegate; // guarded by slotMutex
};

} // namespace

// The link and the delegate while a lease holds them, published in the slots.
struct ConnectedLink {
  ConnectedLink();
  ~ConnectedLink();

  std::shared_ptr<KzSkrivoDelegate> delegate;
  std::shared_ptr<KzSkrivoPlugin> plugin;
};

namespace {

// The slots are made first, so a link still leased when the library goes
// finds them as it lets go.
struct LinkPlace {
  LinkSlots slots;
  ProcessShared<ConnectedLink> link;
};

LinkPlace& linkPlace() {
  static LinkPlace place;
  return place;
}

void fillSlots(std::shared_ptr<KzSkrivoDelegate> delegate, std::shared_ptr<KzSkrivoPlugin> plugin) {
  LinkSlots& slots = linkPlace().slots;
  std::lock_guard lock(slots.slotMutex);
  slots.delegate = std::move(delegate);
  slots.plugin.store(std::move(plugin));
}

void emptySlots() {
  LinkSlots& slots = linkPlace().slots;
  std::lock_guard lock(slots.slotMutex);
  slots.plugin.store(nullptr);
  slots.delegate.reset();
}

std::shared_ptr<KzSkrivoPlugin> makeLink(const std::shared_ptr<platform::midi::Service>& midiService) {
  return midiService ? std::make_shared<KzSkrivoPlugin>(midiService) : std::make_shared<KzSkrivoPlugin>();
}

} // namespace

int32_t lastFrame() {
  FrameMemory& memory = frameMemory();
  std::lock_guard lock(memory.mutex);
  return memory.lastFrame;
}

std::optional<std::string> lastTC() {
  FrameMemory& memory = frameMemory();
  std::lock_guard lock(memory.mutex);
  return memory.lastTC;
}

void rememberFrame(int32_t frame, std::optional<std::string> timecode) {
  FrameMemory& memory = frameMemory();
  std::lock_guard lock(memory.mutex);
  memory.lastFrame = frame;
  memory.lastTC = std::move(timecode);
}

std::shared_ptr<KzSkrivoPlugin> skrivoPlugin() {
  return linkPlace().slots.plugin.load();
}

std::shared_ptr<KzSkrivoDelegate> skrivoDelegate() {
  LinkSlots& slots = linkPlace().slots;
  std::lock_guard lock(slots.slotMutex);
  return slots.delegate;
}

ConnectedLink::ConnectedLink()
    : delegate(std::make_shared<KzSkrivoDelegate>()), plugin(makeLink(linkPlace().slots.midiService.load())) {
  fillSlots(delegate, plugin);
  try {
    plugin->setDelegate(delegate);
    plugin->connect();
  } catch (...) {
    emptySlots();
    throw;
  }
}

// The link does not own its delegate: detached here, the link goes before it.
ConnectedLink::~ConnectedLink() {
  emptySlots();
  plugin->setDelegate(nullptr);
}

LinkLease::LinkLease() : link_(linkPlace().link) {}

LinkLease::~LinkLease() = default;

void useMidiService(std::shared_ptr<platform::midi::Service> service) {
  linkPlace().slots.midiService.store(std::move(service));
}

[[gnu::hot]] void sendTimecode(std::string timecode) {
  if (auto plugin = skrivoPlugin()) {
    plugin->sendTimecode(std::move(timecode));
  }
}

} // namespace skrivo
