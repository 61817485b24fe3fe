#pragma once
// What the interop cases share: a private JACK server with a probe client on it, and
// skrivo-netmidi instances of the case.
#include "JackMidiProbe.h"
#include "NetmidiService.h"
#include "PrivateJackServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace skrivotest {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// A participant's JACK ports on the service's one client (named after its session): "NAME out"
// carries what the participant sends, "NAME in" what is sent to it.
inline std::string participantOut(const std::string& session, const std::string& participant) {
  return session + ":" + participant + " out";
}
inline std::string participantIn(const std::string& session, const std::string& participant) {
  return session + ":" + participant + " in";
}

class NetmidiTest : public ::testing::Test {
protected:
  std::unique_ptr<testservices::NetmidiService> startService(std::vector<std::string> arguments) {
    return std::make_unique<testservices::NetmidiService>(SKRIVO_NETMIDI_BINARY, std::move(arguments));
  }

  // Connects the probe both ways to the participant's JACK ports, once they exist.
  void wireProbeTo(const std::string& session, const std::string& participant) {
    ASSERT_TRUE(probe_.waitForPort(participantOut(session, participant))) << "no JACK ports for " << participant;
    ASSERT_TRUE(probe_.waitForPort(participantIn(session, participant)));
    ASSERT_TRUE(probe_.connect(participantOut(session, participant), probe_.inPort()));
    ASSERT_TRUE(probe_.connect(probe_.outPort(), participantIn(session, participant)));
  }

  static std::vector<Bytes> bytesOf(const std::vector<testservices::JackMidiProbe::Event>& events) {
    std::vector<Bytes> bytes;
    for (const auto& event : events) {
      bytes.push_back(event.bytes);
    }
    return bytes;
  }

  testservices::PrivateJackServer jack_;
  testservices::JackMidiProbe probe_{"probe"};
};

} // namespace skrivotest
