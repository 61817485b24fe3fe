#include "platform/jack/ChannelClient.h"

#include "platform/jack/Metadata.h"

#include <jack/jack.h>

#include <algorithm>

namespace platform::jack {
ChannelClient::Opened ChannelClient::open(const std::string& name, std::size_t capacity,
                                          std::function<void()> gone) {
  std::unique_ptr<ChannelClient> client(new ChannelClient(capacity, std::move(gone)));
  auto opened = ClientCore::open(name, *client);
  if (!opened.core) {
    return {nullptr, opened.status};
  }
  client->core_ = std::move(opened.core);
  return {std::move(client), midi::status::ok};
}

ChannelClient::ChannelClient(std::size_t capacity, std::function<void()> gone)
    : gone_(std::move(gone)), slots_(capacity) {}

ChannelClient::~ChannelClient() {
  if (!core_) {
    return;
  }
  if (!serverGone()) {
    core_->deactivate();
  }
  for (const auto& channel : attached_) {
    channel->attached_.store(false, std::memory_order_release);
    channel->output_.store(nullptr, std::memory_order_release);
    channel->input_.store(nullptr, std::memory_order_release);
  }
  // Pairs with the last cycle's release, so the real-time side is seen to end here.
  core_->cycles();
  // JACK wants the client closed even after its server has gone; the ports go with it.
  core_->close();
}

std::string ChannelClient::name() const { return jack_get_client_name(client()); }

std::string ChannelClient::fullName(const std::string& port) const { return name() + ":" + port; }

void ChannelClient::runCycle(jack_client_t*, jack_nframes_t frames) {
  for (auto& slot : slots_) {
    if (MidiChannel* channel = slot.load(std::memory_order_acquire)) {
      channel->runCycle(frames);
    }
  }
  // Only now, with every channel's input in its ring: a reader woken by the first channel
  // finds the others' input too, rather than being woken again for each.
  for (auto& slot : slots_) {
    if (MidiChannel* channel = slot.load(std::memory_order_acquire)) {
      channel->tellArrival();
    }
  }
}

void ChannelClient::serverWentAway() {
  if (gone_) {
    gone_();
  }
}

// The port is the channel's from the moment it exists, before its marks are set: what
// reaches it once other clients can see it is not lost.
bool ChannelClient::makePort(std::atomic<jack_port_t*>& port, const std::string& name, unsigned long flags,
                             const std::string& prettyName, const std::string& sessionName) {
  if (name.empty()) {
    return true;
  }
  jack_port_t* made = jack_port_register(client(), name.c_str(), JACK_DEFAULT_MIDI_TYPE, flags, 0);
  if (made == nullptr) {
    return false;
  }
  port.store(made, std::memory_order_release);
  // A patchbay that cannot show the marks still shows the port: nothing to report.
  if (!prettyName.empty()) {
    setJackPortPrettyName(client(), made, prettyName);
  }
  if (!sessionName.empty()) {
    setJackPortProperty(client(), made, networkSessionKey, sessionName);
  }
  return true;
}

midi::Status ChannelClient::attach(const std::shared_ptr<MidiChannel>& channel) {
  if (serverGone()) {
    return midi::status::serverGone;
  }
  const auto free = std::find_if(slots_.begin(), slots_.end(), [](const auto& slot) {
    return slot.load(std::memory_order_relaxed) == nullptr;
  });
  if (free == slots_.end() || channel->attached()) {
    return midi::status::portRegistrationFailed;
  }
  // Nothing queued while the channel had no ports leaves late.
  channel->discardQueued();
  // Published before its ports are made: a cycle passes over a port not made yet, and what
  // is sent meanwhile waits in the ring, so nothing sent once a port shows is lost.
  channel->attached_.store(true, std::memory_order_release);
  free->store(channel.get(), std::memory_order_release);
  attached_.push_back(channel);
  const ChannelPorts& ports = channel->ports();
  if (!makePort(channel->output_, ports.output, JackPortIsOutput, ports.outputPrettyName, ports.sessionName) ||
      !makePort(channel->input_, ports.input, JackPortIsInput, ports.inputPrettyName, ports.sessionName)) {
    detach(channel);
    return midi::status::portRegistrationFailed;
  }
  return midi::status::ok;
}

// Two cycle ends after the slot was emptied, the cycle that might still have read it is over.
// A stopped server runs no cycle either: then it is not waited for.
void ChannelClient::awaitCycleEnd() const {
  core_->awaitIdle([] { return false; });
}

void ChannelClient::unpublish(MidiChannel& channel) {
  for (auto& slot : slots_) {
    MidiChannel* expected = &channel;
    slot.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
  }
  channel.attached_.store(false, std::memory_order_release);
  awaitCycleEnd();
}

midi::Status ChannelClient::replace(const std::shared_ptr<MidiChannel>& attached,
                                    const std::shared_ptr<MidiChannel>& successor) {
  const auto held = std::find(attached_.begin(), attached_.end(), attached);
  const bool samePorts = attached->ports().output == successor->ports().output &&
                         attached->ports().input == successor->ports().input;
  if (held == attached_.end() || !samePorts || successor->attached()) {
    return midi::status::invalidPort;
  }
  unpublish(*attached);
  const ChannelPorts& ports = successor->ports();
  jack_port_t* output = attached->output_.exchange(nullptr, std::memory_order_acq_rel);
  jack_port_t* input = attached->input_.exchange(nullptr, std::memory_order_acq_rel);
  for (auto [port, prettyName] : {std::pair{output, &ports.outputPrettyName}, std::pair{input, &ports.inputPrettyName}}) {
    if (port != nullptr && !prettyName->empty()) {
      setJackPortPrettyName(client(), port, *prettyName);
    }
  }
  successor->discardQueued();
  successor->output_.store(output, std::memory_order_release);
  successor->input_.store(input, std::memory_order_release);
  successor->attached_.store(true, std::memory_order_release);
  const auto free = std::find_if(slots_.begin(), slots_.end(), [](const auto& slot) {
    return slot.load(std::memory_order_relaxed) == nullptr;
  });
  free->store(successor.get(), std::memory_order_release); // the slot just emptied, at least
  *held = successor;
  return midi::status::ok;
}

void ChannelClient::detach(const std::shared_ptr<MidiChannel>& channel) {
  const auto held = std::find(attached_.begin(), attached_.end(), channel);
  if (held == attached_.end()) {
    return;
  }
  unpublish(*channel);
  for (auto* port : {&channel->output_, &channel->input_}) {
    jack_port_t* registered = port->exchange(nullptr, std::memory_order_acq_rel);
    if (registered != nullptr && !serverGone()) {
      jack_port_unregister(client(), registered);
    }
  }
  attached_.erase(held);
}

std::vector<ListedPort> ChannelClient::otherPorts() const { return otherMidiPorts(client()); }

bool ChannelClient::connect(const std::string& source, const std::string& destination) const {
  return connectJackPorts(client(), source, destination);
}

} // namespace platform::jack
