#include "link/KzSkrivoPlugin.h"

#include "link/KzMidiServerWatch.h"

#include "platform/SystemLog.h"
#include "platform/Threads.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <optional>
#include <thread>
#include <utility>

namespace {

constexpr std::size_t timecodeLength = 11;
constexpr std::uint8_t controlChange = 0xB0;  // Control Change, channel 1
constexpr std::uint8_t firstController = 0x41; // the rightmost digit
constexpr std::uint8_t noteOn = 0x90;          // Note On, channel 1
constexpr std::uint8_t commandVelocity = 0x7F;
constexpr std::size_t commandLength = 3;
constexpr const char* tabletName = "Skrivo";
constexpr const char* reachedLine = "Reached the MIDI server: timecodes go out from now on";
// How long a replaced manager may wait for a sender that still holds it, so that the sender
// (a render thread) never has to dispose of it on its way out.
constexpr auto retireTimeout = std::chrono::seconds(1);
constexpr auto retirePoll = std::chrono::milliseconds(1);
constexpr std::size_t digitMessageLength = 3;
// Room for the digit messages of one timecode, packed.
constexpr std::size_t digitListBytes =
    platform::midi::packed::countSize + timecodeLength * (platform::midi::packed::headerSize + digitMessageLength);

enum class TransportEvent { rewind, fastForward, play };

// No person presses a key more than 20 times a second: keys faster than that are a flood
// (a stuck button, a looping script) that would run the editor off, so they are typed no
// faster and the excess waits in the backlog, where the oldest give way.
constexpr std::chrono::milliseconds keyInterval{50};

// The tablet's notes are the codes of '[', '\' and '^'.
std::optional<TransportEvent> eventOfNote(std::uint8_t note) {
  switch (note) {
  case 0x5B: return TransportEvent::rewind;
  case 0x5C: return TransportEvent::fastForward;
  case 0x5E: return TransportEvent::play;
  default: return std::nullopt;
  }
}

std::optional<TransportEvent> commandIn(const platform::midi::Packet& packet) {
  const auto bytes = packet.bytes;
  if (bytes.size() != commandLength || bytes[0] != noteOn || bytes[2] != commandVelocity) {
    return std::nullopt;
  }
  return eventOfNote(bytes[1]);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Digits from the right; `oldTC`, when given, leaves out the digits it has at the same index.
// Written into a buffer of the caller's, so that the render thread's sends allocate nothing.
[[gnu::hot]] void writeDigitMessages(std::string_view timecode, const std::string* oldTC,
                        platform::midi::PacketListWriter& messages) {
  const std::string_view cut = timecode.substr(0, timecodeLength);
  std::uint8_t position = 0;
  for (std::size_t index = cut.size(); index-- > 0;) {
    const char digit = cut[index];
    if (!isDigit(digit)) {
      continue;
    }
    const bool unchanged = oldTC != nullptr && index < oldTC->size() && (*oldTC)[index] == digit;
    if (!unchanged) {
      const std::array<std::uint8_t, digitMessageLength> message{
          controlChange, static_cast<std::uint8_t>(firstController + position), static_cast<std::uint8_t>(digit)};
      // Time stamp 0: now. The digits are sent as the frame renders, not scheduled.
      messages.add(0, message);
    }
    ++position;
  }
}

[[gnu::hot]] void sendDigits(KzMidiEndpointManager& manager, std::string_view timecode, const std::string* oldTC) {
  std::array<std::uint8_t, digitListBytes> buffer;
  platform::midi::PacketListWriter messages(buffer);
  writeDigitMessages(timecode, oldTC, messages);
  if (messages.count() > 0) {
    manager.sendPacketList(platform::midi::PacketListView(messages.packed()));
  }
}

// The tablet's name, as the client's own name or as the pretty name it shows (a bridge that
// names its clients otherwise); exact and case-sensitive either way.
bool namedLikeTheTablet(const KzMidiEndpoint& endpoint) {
  return endpoint.name == tabletName || endpoint.prettyName == tabletName;
}

// The first endpoint named like the tablet, else the first one.
std::optional<KzMidiEndpoint> choose(const std::vector<KzMidiEndpoint>& endpoints) {
  const auto named = std::find_if(endpoints.begin(), endpoints.end(), namedLikeTheTablet);
  if (named != endpoints.end()) {
    return *named;
  }
  if (endpoints.empty()) {
    return std::nullopt;
  }
  return endpoints.front();
}

void retire(std::shared_ptr<KzMidiEndpointManager> manager) {
  const auto deadline = std::chrono::steady_clock::now() + retireTimeout;
  while (manager && manager.use_count() > 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(retirePoll);
  }
}

} // namespace

// Receives for the link, holds its delegate and types the commands on a thread of its own,
// so that a burst waits here, bounded, rather than unbounded in the MIDI service's queue. A
// separate object, so that the manager's threads never hold the link itself: the link may go
// while they run.
class KzSkrivoPlugin::Inbound final : public KzMidiEndpointManagerDelegate,
                                      public KzMidiReceiver,
                                      public std::enable_shared_from_this<Inbound> {
public:
  explicit Inbound(std::weak_ptr<KzMidiServerWatch> serverWatch)
      : serverWatch_(std::move(serverWatch)), typist_([this] { run(); }) {}
  ~Inbound() override { stop(); }
  Inbound(const Inbound&) = delete;
  Inbound& operator=(const Inbound&) = delete;

  void midiSourceAdded(KzMidiEndpointManager& manager, const KzMidiEndpoint& source) override {
    manager.setReceiver(source.endpoint, weak_from_this());
  }
  void midiSourceRemoved(KzMidiEndpointManager&, const KzMidiEndpoint&) override {}
  void midiDestinationAdded(KzMidiEndpointManager&, const KzMidiEndpoint&) override {}
  void midiDestinationRemoved(KzMidiEndpointManager&, const KzMidiEndpoint&) override {}
  void midiServerGone(KzMidiEndpointManager&) override {
    if (const auto watch = serverWatch_.lock()) {
      watch->serverMissing();
    }
  }

  void midiPacketsReceived(const KzMidiEndpoint&, const KzMidiPacketList& packets) override {
    process(packets);
  }

  void process(const KzMidiPacketList& packets) {
    for (const auto& packet : packets) {
      if (const auto event = commandIn(packet)) {
        enqueue(*event);
      }
    }
  }

  // Commands still waiting are dropped; one being typed is waited for.
  void stop() {
    {
      std::lock_guard lock(queueMutex_);
      stopping_ = true;
    }
    queueChanged_.notify_one();
    if (typist_.joinable()) {
      typist_.join();
    }
  }

  void setDelegate(std::shared_ptr<KzSkrivoTransport> delegate) {
    {
      std::lock_guard lock(slotMutex_);
      delegate_ = delegate;
    }
    // Wait out an event that still runs on the old delegate, unless it is this very thread.
    if (eventThread_.load() != std::this_thread::get_id()) {
      std::lock_guard waited(eventMutex_);
    }
  }

  std::shared_ptr<KzSkrivoTransport> delegate() const {
    std::lock_guard lock(slotMutex_);
    return delegate_.lock();
  }

  std::uint64_t droppedCommands() const { return droppedCommands_.load(std::memory_order_relaxed); }

private:
  void enqueue(TransportEvent event) {
    if (!delegate()) {
      return;
    }
    {
      std::lock_guard lock(queueMutex_);
      if (waiting_.size() == commandBacklog) {
        waiting_.pop_front();
        ++droppedInBurst_;
        droppedCommands_.fetch_add(1, std::memory_order_relaxed);
      }
      waiting_.push_back(event);
    }
    queueChanged_.notify_one();
  }

  // Sleeps until a command comes, and types a key at most every keyInterval; a burst that
  // made commands give way is logged once, when the typist has caught up with it.
  void run() {
    platform::threads::setCurrentThreadName("skrivo-keys");
    std::unique_lock lock(queueMutex_);
    auto nextKey = std::chrono::steady_clock::time_point{};
    while (true) {
      queueChanged_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
      // The command is taken only once its time has come, so that what came meanwhile
      // pushes the oldest out of the backlog.
      if (queueChanged_.wait_until(lock, nextKey, [this] { return stopping_; })) {
        return;
      }
      const TransportEvent event = waiting_.front();
      waiting_.pop_front();
      lock.unlock();
      deliver(event);
      // Counted from the end of the key, so that no two keys start closer than the interval.
      nextKey = std::chrono::steady_clock::now() + keyInterval;
      lock.lock();
      if (waiting_.empty() && droppedInBurst_ > 0) {
        const std::uint64_t dropped = std::exchange(droppedInBurst_, 0);
        lock.unlock();
        platform::systemlog::systemLog(fmt::format(
            "Transport commands came faster than they could be typed: {} of them were dropped", dropped));
        lock.lock();
      }
    }
  }

  void deliver(TransportEvent event) {
    std::lock_guard running(eventMutex_);
    eventThread_.store(std::this_thread::get_id());
    if (const auto transport = delegate()) {
      call(*transport, event);
    }
    eventThread_.store(std::thread::id());
  }

  static void call(KzSkrivoTransport& transport, TransportEvent event) {
    switch (event) {
    case TransportEvent::rewind:
      if (transport.hasRewindEvent()) {
        transport.skrivoRewindEvent();
      }
      break;
    case TransportEvent::fastForward:
      if (transport.hasFastForwardEvent()) {
        transport.skrivoFastForwardEvent();
      }
      break;
    case TransportEvent::play:
      if (transport.hasPlayEvent()) {
        transport.skrivoPlayEvent();
      }
      break;
    }
  }

  const std::weak_ptr<KzMidiServerWatch> serverWatch_;
  mutable std::mutex slotMutex_;
  std::weak_ptr<KzSkrivoTransport> delegate_;
  std::mutex eventMutex_; // held while an event runs
  std::atomic<std::thread::id> eventThread_{};

  std::mutex queueMutex_; // guards what follows
  std::condition_variable queueChanged_;
  std::deque<TransportEvent> waiting_;
  std::uint64_t droppedInBurst_ = 0;
  std::atomic<std::uint64_t> droppedCommands_{0};
  bool stopping_ = false;
  std::thread typist_; // last: it starts once the rest is made
};

KzSkrivoPlugin::KzSkrivoPlugin(std::shared_ptr<platform::midi::Service> midiService)
    : midiService_(std::move(midiService)),
      serverWatch_(std::make_shared<KzMidiServerWatch>([this] { return reachServer(); })),
      inbound_(std::make_shared<Inbound>(serverWatch_)) {}

// The watch first: it may be installing a manager.
KzSkrivoPlugin::~KzSkrivoPlugin() {
  serverWatch_->stop();
  midiManager_.store(nullptr);
  inbound_->stop();
  inbound_->setDelegate(nullptr);
}

void KzSkrivoPlugin::connect() {
  std::lock_guard lock(connecting_);
  install(std::make_shared<KzMidiEndpointManager>(midiService_));
  if (!midiManager()->reachedServer()) {
    serverWatch_->serverMissing();
  }
}

// On the watch's thread. The client is opened before the lock is taken, so that a connect
// meanwhile waits no longer than an install.
bool KzSkrivoPlugin::reachServer() {
  if (const auto current = midiManager(); current && current->reachedServer()) {
    return true;
  }
  auto manager = std::make_shared<KzMidiEndpointManager>(midiService_, KzMidiEndpointManager::WithoutServer::quiet);
  if (!manager->reachedServer()) {
    return false;
  }
  std::lock_guard lock(connecting_);
  install(std::move(manager));
  platform::systemlog::systemLog(reachedLine);
  return true;
}

void KzSkrivoPlugin::install(std::shared_ptr<KzMidiEndpointManager> manager) {
  retire(midiManager_.exchange(std::move(manager)));
  const auto current = midiManager();
  current->setDelegate(inbound_);

  if (const auto source = choose(current->sources())) {
    const auto entry = current->connectSource(source->endpoint);
    current->setReceiver(entry.endpoint, inbound_);
  } else {
    platform::systemlog::systemLog("No sources found");
  }
  if (const auto destination = choose(current->destinations())) {
    current->connectDestination(destination->endpoint);
  } else {
    platform::systemlog::systemLog("No destinations found");
  }
}

// The output's queue is the one the real-time side drains each cycle, so a send only queues.
[[gnu::hot]] void KzSkrivoPlugin::sendTimecode(const std::string& timecode) {
  if (const auto manager = midiManager()) {
    sendDigits(*manager, timecode, nullptr);
  }
}

void KzSkrivoPlugin::sendTimecodeDifference(const std::string& timecode, const std::string& oldTC) {
  if (const auto manager = midiManager()) {
    sendDigits(*manager, timecode, &oldTC);
  }
}

std::uint64_t KzSkrivoPlugin::droppedTimecodeCount() const {
  const auto manager = midiManager();
  return manager ? manager->droppedPacketLists() : 0;
}

void KzSkrivoPlugin::processPacketList(const KzMidiPacketList& packets) {
  inbound_->process(packets);
}

std::uint64_t KzSkrivoPlugin::droppedCommandCount() const { return inbound_->droppedCommands(); }

std::shared_ptr<KzMidiEndpointManager> KzSkrivoPlugin::midiManager() const {
  return midiManager_.load();
}

void KzSkrivoPlugin::setDelegate(std::shared_ptr<KzSkrivoTransport> delegate) {
  inbound_->setDelegate(std::move(delegate));
}

std::shared_ptr<KzSkrivoTransport> KzSkrivoPlugin::delegate() const {
  return inbound_->delegate();
}
