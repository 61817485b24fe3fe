#pragma once

#include "tablet/MidiLink.h"
#include "platform/jack/ChannelClient.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tablet {

// The module on the local JACK graph: a client of its own (named as the
// tablet, "Skrivo" by default) with an output and, when listening, an input
// port, connected to the module's ports on every instance of its client.
class JackLink final : public MidiLink {
public:
  // Throws std::runtime_error with a message when no server runs or the client cannot be set up.
  JackLink(const std::string& clientName, bool listen);
  ~JackLink() override;
  JackLink(const JackLink&) = delete;
  JackLink& operator=(const JackLink&) = delete;

  std::string service() const override { return "the JACK server"; }
  std::string listeningAs() const override;
  std::size_t reachModule() override;
  std::vector<MidiMessage> receive() override;
  void send(const MidiMessage& message) override;
  void drain() override;
  bool gone() const override { return client_->serverGone(); }
  std::string losses() const override;

private:
  std::unique_ptr<platform::jack::ChannelClient> client_;
  std::shared_ptr<platform::jack::MidiChannel> channel_;
  std::uint64_t queued_ = 0; // messages the channel took from send
};

} // namespace tablet
