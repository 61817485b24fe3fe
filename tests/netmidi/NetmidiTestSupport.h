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

// The participant's JACK ports: "out" carries what it sends, "in" what is sent to it.
inline std::string participantOut(const std::string& client) { return client + ":out"; }
inline std::string participantIn(const std::string& client) { return client + ":in"; }

class NetmidiTest : public ::testing::Test {
protected:
  std::unique_ptr<testservices::NetmidiService> startService(std::vector<std::string> arguments) {
    return std::make_unique<testservices::NetmidiService>(SKRIVO_NETMIDI_BINARY, std::move(arguments));
  }

  // Connects the probe both ways to the participant's JACK client, once its ports exist.
  void wireProbeTo(const std::string& client) {
    ASSERT_TRUE(probe_.waitForPort(participantOut(client))) << "no JACK client " << client;
    ASSERT_TRUE(probe_.waitForPort(participantIn(client)));
    ASSERT_TRUE(probe_.connect(participantOut(client), probe_.inPort()));
    ASSERT_TRUE(probe_.connect(probe_.outPort(), participantIn(client)));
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
