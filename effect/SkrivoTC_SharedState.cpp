#include "effect/SkrivoTC_SharedState.h"

#include "link/KzSkrivoDelegate.h"
#include "link/KzSkrivoPlugin.h"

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

// Renders read the slots while an initialisation may still be connecting, so
// the slots have a lock of their own, held only to copy or swap a pointer.
struct LinkSlots {
  std::mutex lifecycleMutex; // serialises making and letting go
  int leases = 0;            // guarded by lifecycleMutex
  std::shared_ptr<platform::midi::Service> midiService; // guarded by lifecycleMutex; empty: JACK
  std::mutex slotMutex;
  std::atomic<std::shared_ptr<KzSkrivoPlugin>> plugin;
  std::shared_ptr<KzSkrivoDelegate> delegate; // guarded by slotMutex
};

LinkSlots& linkSlots() {
  static LinkSlots slots;
  return slots;
}

void fillSlots(std::shared_ptr<KzSkrivoDelegate> delegate, std::shared_ptr<KzSkrivoPlugin> plugin) {
  LinkSlots& slots = linkSlots();
  std::lock_guard lock(slots.slotMutex);
  slots.delegate = std::move(delegate);
  slots.plugin.store(std::move(plugin));
}

std::pair<std::shared_ptr<KzSkrivoPlugin>, std::shared_ptr<KzSkrivoDelegate>> emptySlots() {
  LinkSlots& slots = linkSlots();
  std::lock_guard lock(slots.slotMutex);
  return {slots.plugin.exchange(nullptr), std::move(slots.delegate)};
}

std::shared_ptr<KzSkrivoPlugin> makeLink(const std::shared_ptr<platform::midi::Service>& midiService) {
  return midiService ? std::make_shared<KzSkrivoPlugin>(midiService) : std::make_shared<KzSkrivoPlugin>();
}

void makeAndConnectLink(const std::shared_ptr<platform::midi::Service>& midiService) {
  auto delegate = std::make_shared<KzSkrivoDelegate>();
  auto plugin = makeLink(midiService);
  fillSlots(delegate, plugin);
  try {
    plugin->setDelegate(delegate);
    plugin->connect();
  } catch (...) {
    emptySlots();
    throw;
  }
}

void letGoOfLink() {
  auto [plugin, delegate] = emptySlots();
  // The link does not own its delegate: detach it before either goes.
  plugin->setDelegate(nullptr);
  plugin.reset();
  delegate.reset();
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
  return linkSlots().plugin.load();
}

std::shared_ptr<KzSkrivoDelegate> skrivoDelegate() {
  LinkSlots& slots = linkSlots();
  std::lock_guard lock(slots.slotMutex);
  return slots.delegate;
}

LinkLease::LinkLease() {
  LinkSlots& slots = linkSlots();
  std::lock_guard lock(slots.lifecycleMutex);
  if (slots.leases == 0) {
    makeAndConnectLink(slots.midiService);
  }
  ++slots.leases;
}

LinkLease::~LinkLease() {
  LinkSlots& slots = linkSlots();
  std::lock_guard lock(slots.lifecycleMutex);
  if (--slots.leases == 0) {
    letGoOfLink();
  }
}

void useMidiService(std::shared_ptr<platform::midi::Service> service) {
  LinkSlots& slots = linkSlots();
  std::lock_guard lock(slots.lifecycleMutex);
  slots.midiService = std::move(service);
}

[[gnu::hot]] void postTimecode(std::string timecode) {
  if (auto plugin = skrivoPlugin()) {
    plugin->postTimecode(std::move(timecode));
  }
}

} // namespace skrivo
