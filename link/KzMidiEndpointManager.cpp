#include "link/KzMidiEndpointManager.h"

#include "platform/SystemLog.h"

#include <fmt/format.h>

#include <algorithm>

namespace midi = platform::midi;

namespace {

constexpr const char* clientName = "Unknown MIDI Client";
constexpr const char* outputPortName = "Unknown Output Port";
constexpr const char* inputPortName = "Unknown Input Port";
// What patchbays show for the ports, whose own names the system must keep.
constexpr const char* outputPrettyName = "Skrivo timecode out";
constexpr const char* inputPrettyName = "Skrivo commands in";
constexpr const char* unknownName = "Unknown name";
// What a person needs to hear when there is no server: what to start, and that nothing else
// is needed (the link looks for it by itself).
constexpr const char* noServerLine =
    "No MIDI server is running, so no timecodes go out yet. Start JACK (with qjackctl or jackd), or start the "
    "editor through pw-jack to use PipeWire's JACK: the effect finds the server once it runs, with no restart";
constexpr const char* serverGoneLine =
    "The MIDI server has gone away, so no timecodes go out. Start JACK again (or PipeWire's JACK, through "
    "pw-jack): the effect finds it once it runs, with no restart";

} // namespace

void kzLogMidiError(std::string_view operation, midi::Status status) {
  platform::systemlog::systemLog(
      fmt::format("Error ({}): {}:{}", operation, status, midi::describeStatus(status)));
}

KzMidiEndpointManager::KzMidiEndpointManager(std::shared_ptr<midi::Service> service, WithoutServer withoutServer) {
  std::lock_guard creating(creating_);
  create(std::move(service), withoutServer);
}

KzMidiEndpointManager::~KzMidiEndpointManager() {
  dispose();
}

void KzMidiEndpointManager::tryCreate(const char* operation, midi::Status status, bool& created) {
  created = status == midi::status::ok;
  if (!created) {
    kzLogMidiError(operation, status);
  }
}

void KzMidiEndpointManager::create(std::shared_ptr<midi::Service> service, WithoutServer withoutServer) {
  midi::ClientCallbacks callbacks{
      [this](const midi::Notification& notification) { handle(notification); },
      [this](const midi::PacketListView& packets) { received(packets); },
  };
  auto opened = service->createClient(clientName, std::move(callbacks));
  client_ = std::move(opened.client);
  if (!client_) {
    reportNoClient(opened.status, withoutServer);
    return;
  }
  tryCreate("Create output MIDI port", client_->createOutputPort(outputPortName), outputPort_);
  tryCreate("Create input MIDI port", client_->createInputPort(inputPortName), inputPort_);
  describePorts();
  for (const auto destination : client_->destinations()) {
    connectDestination(destination);
  }
  for (const auto source : client_->sources()) {
    connectSource(source);
  }
}

// A refused client fails every port as the system's would: logged, and creation goes on.
// With no server at all, a line after them says what to start, since the codes alone do
// not. A quiet look for a server says nothing either way, since it comes again every second.
void KzMidiEndpointManager::reportNoClient(midi::Status status, WithoutServer withoutServer) {
  if (withoutServer == WithoutServer::quiet) {
    return;
  }
  kzLogMidiError("Create MIDI client", status);
  kzLogMidiError("Create output MIDI port", midi::status::invalidClient);
  kzLogMidiError("Create input MIDI port", midi::status::invalidClient);
  if (status == midi::status::serverUnavailable) {
    platform::systemlog::systemLog(noServerLine);
  }
}

bool KzMidiEndpointManager::reachedServer() const {
  return client_ && !serverGone_.load(std::memory_order_acquire);
}

void KzMidiEndpointManager::serverWentAway() {
  serverGone_.store(true, std::memory_order_release);
  platform::systemlog::systemLog(serverGoneLine);
  if (const auto delegate = currentDelegate()) {
    delegate->midiServerGone(*this);
  }
}

// A patchbay that cannot show the pretty names still shows the ports: nothing to log.
void KzMidiEndpointManager::describePorts() {
  if (outputPort_) {
    client_->setPrettyName(midi::OwnPort::output, outputPrettyName);
  }
  if (inputPort_) {
    client_->setPrettyName(midi::OwnPort::input, inputPrettyName);
  }
}

void KzMidiEndpointManager::dispose() {
  if (!client_) {
    return;
  }
  client_->stopCallbacks();
  if (outputPort_) {
    if (const auto status = client_->disposeOutputPort()) {
      kzLogMidiError("Dispose MIDI port", status);
    }
  }
  if (inputPort_) {
    if (const auto status = client_->disposeInputPort()) {
      kzLogMidiError("Dispose MIDI port", status);
    }
  }
  if (const auto status = client_->dispose()) {
    kzLogMidiError("Dispose MIDI client", status);
  }
}

void KzMidiEndpointManager::setDelegate(std::weak_ptr<KzMidiEndpointManagerDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

std::shared_ptr<KzMidiEndpointManagerDelegate> KzMidiEndpointManager::currentDelegate() const {
  std::lock_guard lock(mutex_);
  return delegate_.lock();
}

std::vector<KzMidiEndpoint> KzMidiEndpointManager::sources() const {
  std::lock_guard lock(mutex_);
  std::vector<KzMidiEndpoint> listed;
  for (const auto& entry : sources_) {
    listed.push_back(entry.endpoint);
  }
  return listed;
}

std::vector<KzMidiEndpoint> KzMidiEndpointManager::destinations() const {
  std::lock_guard lock(mutex_);
  return destinations_;
}

KzMidiEndpoint KzMidiEndpointManager::describe(midi::EndpointRef endpoint) const {
  const auto properties = client_ ? client_->properties(endpoint) : std::nullopt;
  if (!properties) {
    return {endpoint, unknownName, false, {}};
  }
  return {endpoint, properties->name, properties->networkSession, properties->prettyName};
}

KzMidiEndpoint KzMidiEndpointManager::connectSource(midi::EndpointRef endpoint) {
  const KzMidiEndpoint entry = describe(endpoint);
  {
    std::lock_guard lock(mutex_);
    const auto listed = std::find_if(sources_.begin(), sources_.end(), [&](const auto& source) {
      return source.endpoint.endpoint == endpoint;
    });
    if (listed != sources_.end()) {
      return listed->endpoint;
    }
    sources_.push_back({entry, {}, false});
  }
  if (const auto delegate = currentDelegate()) {
    delegate->midiSourceAdded(*this, entry);
  }
  return entry;
}

KzMidiEndpoint KzMidiEndpointManager::connectDestination(midi::EndpointRef endpoint) {
  const KzMidiEndpoint entry = describe(endpoint);
  {
    std::lock_guard lock(mutex_);
    const auto listed = std::find_if(destinations_.begin(), destinations_.end(),
                                     [&](const auto& known) { return known.endpoint == endpoint; });
    if (listed != destinations_.end()) {
      return *listed;
    }
    destinations_.push_back(entry);
  }
  if (const auto delegate = currentDelegate()) {
    delegate->midiDestinationAdded(*this, entry);
  }
  return entry;
}

void KzMidiEndpointManager::setReceiver(midi::EndpointRef source,
                                        std::weak_ptr<KzMidiReceiver> receiver) {
  const bool wanted = !receiver.expired();
  bool connected = false;
  {
    std::lock_guard lock(mutex_);
    const auto entry = std::find_if(sources_.begin(), sources_.end(), [&](const auto& listed) {
      return listed.endpoint.endpoint == source;
    });
    if (entry == sources_.end()) {
      return;
    }
    connected = entry->hasReceiver;
    entry->receiver = std::move(receiver);
    entry->hasReceiver = wanted;
  }
  if (!client_ || wanted == connected) {
    return;
  }
  if (wanted) {
    if (const auto status = client_->connectSource(source)) {
      kzLogMidiError("Connecting to MIDI source", status);
    }
  } else if (const auto status = client_->disconnectSource(source)) {
    kzLogMidiError("Disconnecting from MIDI source", status);
  }
}

void KzMidiEndpointManager::removeSource(midi::EndpointRef endpoint) {
  std::optional<SourceEntry> removed;
  {
    std::lock_guard lock(mutex_);
    const auto entry = std::find_if(sources_.begin(), sources_.end(), [&](const auto& listed) {
      return listed.endpoint.endpoint == endpoint;
    });
    if (entry == sources_.end()) {
      return;
    }
    removed = *entry;
    sources_.erase(entry);
  }
  if (removed->hasReceiver) {
    if (const auto status = client_->disconnectSource(endpoint)) {
      kzLogMidiError("Disconnecting from MIDI source", status);
    }
  }
  if (const auto delegate = currentDelegate()) {
    delegate->midiSourceRemoved(*this, removed->endpoint);
  }
}

void KzMidiEndpointManager::removeDestination(midi::EndpointRef endpoint) {
  std::optional<KzMidiEndpoint> removed;
  {
    std::lock_guard lock(mutex_);
    const auto entry = std::find_if(destinations_.begin(), destinations_.end(),
                                    [&](const auto& listed) { return listed.endpoint == endpoint; });
    if (entry == destinations_.end()) {
      return;
    }
    removed = *entry;
    destinations_.erase(entry);
  }
  if (const auto delegate = currentDelegate()) {
    delegate->midiDestinationRemoved(*this, *removed);
  }
}

// On the client's notification thread.
void KzMidiEndpointManager::handle(const midi::Notification& notification) {
  { std::lock_guard created(creating_); }
  using Change = midi::Notification::Change;
  switch (notification.change) {
  case Change::sourceAdded: connectSource(notification.endpoint); break;
  case Change::destinationAdded: connectDestination(notification.endpoint); break;
  case Change::sourceRemoved: removeSource(notification.endpoint); break;
  case Change::destinationRemoved: removeDestination(notification.endpoint); break;
  case Change::serverGone: serverWentAway(); break;
  }
}

// On the client's receive thread. The input port gathers every connected source, so each
// distinct receiver gets the list once, with the first of its sources.
void KzMidiEndpointManager::received(const midi::PacketListView& packets) {
  { std::lock_guard created(creating_); }
  std::vector<std::pair<KzMidiEndpoint, std::shared_ptr<KzMidiReceiver>>> receivers;
  {
    std::lock_guard lock(mutex_);
    for (const auto& entry : sources_) {
      auto receiver = entry.receiver.lock();
      const bool seen = std::any_of(receivers.begin(), receivers.end(),
                                    [&](const auto& known) { return known.second == receiver; });
      if (receiver && !seen) {
        receivers.emplace_back(entry.endpoint, std::move(receiver));
      }
    }
  }
  if (receivers.empty()) {
    return;
  }
  const auto list = KzMidiPacketList::fromPacked(packets.packed());
  for (const auto& [listenedTo, receiver] : receivers) {
    receiver->midiPacketsReceived(listenedTo, list);
  }
}

void KzMidiEndpointManager::sendPacketList(const KzMidiPacketList& packets) {
  sendPacketList(packets.view());
}

[[gnu::hot]] void KzMidiEndpointManager::sendPacketList(midi::PacketListView packets) {
  if (!client_) {
    return;
  }
  for (const auto& failure : client_->send(packets)) {
    kzLogMidiError("Sending MIDI", failure.status);
  }
}

std::uint64_t KzMidiEndpointManager::droppedPacketLists() const {
  return client_ ? client_->droppedLists() : 0;
}
