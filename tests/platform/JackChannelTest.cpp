// The channel client and its channels against a private JACK server, with jack_midi_dump and
// python3-rtmidi as the peers on the other side of each port.
#include "JackPeers.h"
#include "PrivateJackServer.h"
#include "platform/jack/ChannelClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

using platform::jack::ChannelClient;
using platform::jack::ChannelPorts;
using platform::jack::MidiChannel;
using testservices::uniqueName;

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

const Bytes play{0x90, 0x5E, 0x7F};

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Sends through `channel` until `dump` has something. Each round connects again: a dump that
// PipeWire's JACK refused to activate is started afresh, with its connections gone.
bool sendUntilDumped(ChannelClient& client, const std::string& output, MidiChannel& channel,
                     const testservices::MidiDumpPeer& dump) {
  return eventually([&] {
    client.connect(client.fullName(output), dump.name() + ":input");
    channel.send(play);
    return !dump.waitForEvents(1, 200ms).empty();
  });
}

bool hasPort(const std::string& port) {
  const auto ports = testservices::jackPorts();
  return std::find(ports.begin(), ports.end(), port) != ports.end();
}

class JackChannel : public testing::Test {
protected:
  std::unique_ptr<ChannelClient> open(std::size_t capacity = 2) {
    auto opened = ChannelClient::open(uniqueName("channels"), capacity, [this] { gone = true; });
    EXPECT_EQ(opened.status, platform::midi::status::ok);
    return std::move(opened.client);
  }
  static std::shared_ptr<MidiChannel> channel(const std::string& name, std::function<void()> arrived = {}) {
    return std::make_shared<MidiChannel>(ChannelPorts{name + "-out", name + "-in", name + " out", name + " in", {}},
                                         std::move(arrived));
  }

  testservices::PrivateJackServer server;
  std::atomic<bool> gone{false};
};

// What a channel sends leaves through its output port; what reaches its input port is
// received, with one wake for the cycle that brought it.
TEST_F(JackChannel, AnAttachedChannelSendsAndReceives) {
  const auto client = open();
  std::atomic<int> wakes{0};
  const auto tablet = channel("tablet", [&] { wakes.fetch_add(1); });
  ASSERT_EQ(client->attach(tablet), platform::midi::status::ok);
  EXPECT_TRUE(tablet->attached());

  testservices::MidiDumpPeer dump(uniqueName("dump"));
  ASSERT_TRUE(sendUntilDumped(*client, "tablet-out", *tablet, dump));
  EXPECT_EQ(dump.events().front(), play);
  EXPECT_GT(tablet->taken(), 0u);

  testservices::MidiSenderPeer sender(uniqueName("sender"), play);
  ASSERT_TRUE(eventually([&] { return client->connect(sender.name() + ":out", client->fullName("tablet-in")); }));
  Bytes received;
  ASSERT_TRUE(eventually([&] { return tablet->receive(received); }));
  EXPECT_EQ(received, play);
  EXPECT_GT(wakes.load(), 0);
  tablet->silence();
}

// Detached, a channel's ports leave the graph and what it sends is dropped, not kept for later.
TEST_F(JackChannel, ADetachedChannelHasNoPortsAndSendsNothing) {
  const auto client = open();
  const auto tablet = channel("tablet");
  ASSERT_EQ(client->attach(tablet), platform::midi::status::ok);
  ASSERT_TRUE(testservices::waitForJackPort(client->fullName("tablet-out")));
  client->detach(tablet);
  EXPECT_FALSE(tablet->attached());
  EXPECT_FALSE(tablet->send(play));
  EXPECT_TRUE(eventually([&] { return !hasPort(client->fullName("tablet-out")) && !hasPort(client->fullName("tablet-in")); }));
}

// A client holds as many channels as it has room for; one more is refused, and a channel
// cannot be attached twice.
TEST_F(JackChannel, AClientHoldsAsManyChannelsAsItHasRoomFor) {
  const auto client = open(2);
  const auto first = channel("first");
  EXPECT_EQ(client->attach(first), platform::midi::status::ok);
  EXPECT_EQ(client->attach(first), platform::midi::status::portRegistrationFailed);
  EXPECT_EQ(client->attach(channel("second")), platform::midi::status::ok);
  EXPECT_EQ(client->attach(channel("third")), platform::midi::status::portRegistrationFailed);
  EXPECT_FALSE(hasPort(client->fullName("third-out")));
}

// A participant that comes back gets its ports back, with what was connected to them.
TEST_F(JackChannel, ASuccessorKeepsThePortsAndTheirConnections) {
  const auto client = open();
  const auto before = channel("tablet");
  ASSERT_EQ(client->attach(before), platform::midi::status::ok);
  testservices::MidiDumpPeer dump(uniqueName("dump"));
  ASSERT_TRUE(sendUntilDumped(*client, "tablet-out", *before, dump));

  const auto after = channel("tablet");
  ASSERT_EQ(client->replace(before, after), platform::midi::status::ok);
  EXPECT_FALSE(before->attached());
  EXPECT_TRUE(after->attached());
  const std::vector<std::string> toTheDump{dump.name() + ":input"};
  EXPECT_TRUE(eventually([&] { return testservices::jackConnections(client->fullName("tablet-out")) == toTheDump; }));
  const std::size_t reached = dump.events().size();
  ASSERT_TRUE(eventually([&] {
    after->send(play);
    return dump.waitForEvents(reached + 1, 200ms).size() > reached;
  }));
  EXPECT_EQ(client->replace(before, channel("tablet")), platform::midi::status::invalidPort);
  EXPECT_EQ(client->replace(after, channel("other")), platform::midi::status::invalidPort);
}

// The server dies: the client is told once, and refuses channels from then on.
TEST_F(JackChannel, TheServerGoingAwayIsToldAndChannelsAreRefused) {
  const auto client = open();
  const auto tablet = channel("tablet");
  ASSERT_EQ(client->attach(tablet), platform::midi::status::ok);
  server.kill();
  ASSERT_TRUE(eventually([&] { return gone.load(); }));
  EXPECT_TRUE(client->serverGone());
  EXPECT_EQ(client->attach(channel("late")), platform::midi::status::serverGone);
  client->detach(tablet);
  EXPECT_FALSE(tablet->attached());
}

TEST(JackChannelWithoutServer, OpeningFailsAtOnce) {
  setenv("JACK_DEFAULT_SERVER", uniqueName("absent").c_str(), 1);
  const auto started = std::chrono::steady_clock::now();
  const auto opened = ChannelClient::open("channels", 1);
  EXPECT_EQ(opened.client, nullptr);
  EXPECT_EQ(opened.status, platform::midi::status::serverUnavailable);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

} // namespace
