#include "netmidi/JackEndpoint.h"

#include "netmidi/ControlPacket.h"
#include "netmidi/Names.h"
#include "platform/Threads.h"
#include "platform/jack/ChannelClient.h"
#include "platform/jack/Opening.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <iterator>
#include <mutex>
#include <optional>
#include <semaphore>
#include <set>
#include <thread>
#include <utility>

namespace netmidi {
namespace {

using platform::jack::ChannelClient;
using platform::jack::ChannelPorts;
using platform::jack::MidiChannel;

// How often the client thread looks for a server while none answers.
constexpr auto retryInterval = std::chrono::seconds(1);
// How long a participant's ports outlive it: one that comes back under its name within this
// (an app restarting) gets them again, with the connections users made to them.
constexpr auto lingerTime = std::chrono::seconds(3);
// Ports the server refused are asked for again each second; after the third refusal the
// participant is told it cannot be served.
constexpr auto portRetry = std::chrono::seconds(1);
constexpr int portTries = 3;
// How long start-up waits for the first answer from a server, so that the participants who
// join at once are told truly whether their ports are there.
constexpr auto firstOpenWait = std::chrono::seconds(2);
// Room for a few seconds of timecodes and commands in each direction.
constexpr std::size_t ringBytes = 64 * 1024;
constexpr const char* outSuffix = " out";
constexpr const char* inSuffix = " in";
constexpr std::size_t clashSuffixBytes = 3; // "-01"
constexpr int maxClashSuffix = 99;

std::string portsOf(const std::string& prefix, const std::string& base) {
  return quoted(prefix + base + outSuffix) + " and " + quoted(prefix + base + inSuffix);
}

} // namespace

// What the client thread tells a participant's endpoint: set once, read without a lock.
struct PortsVerdict {
  std::atomic<bool> refused{false};
  std::string reason; // written before `refused`
};

// The factory's thread and what the network thread hands it.
class JackEndpointFactory::ClientThread {
public:
  ClientThread(std::string sessionName, std::size_t capacity, Log& log);
  ~ClientThread();

  // Network thread.
  std::shared_ptr<MidiChannel> add(const std::string& participantName, std::function<void()> wake,
                                   std::shared_ptr<PortsVerdict> verdict, std::string& description);
  void remove(std::shared_ptr<MidiChannel> channel);
  bool close(std::chrono::steady_clock::time_point deadline);

private:
  struct Command {
    std::shared_ptr<MidiChannel> channel;
    std::shared_ptr<PortsVerdict> verdict; // attach only
    bool attach = true;
  };
  // A participant's channel on the client thread.
  struct Held {
    std::shared_ptr<MidiChannel> channel;
    std::shared_ptr<PortsVerdict> verdict;
    int refusals = 0;
    std::optional<std::chrono::steady_clock::time_point> retryAt;
  };

  std::string uniqueBase(const std::string& participantName);
  void run();
  void push(Command command);
  std::deque<Command> takeCommands();
  void sleep();
  bool handOn(const std::shared_ptr<MidiChannel>& channel);
  // The lingering channels whose time is up.
  void endDueLingering();
  void endOldestLingering();
  std::size_t channelsAttached() const;
  void openClient();
  void closeAfterServerGone();
  void apply(const Command& command);
  void attach(Held& held);
  void retryDue();
  std::optional<std::chrono::steady_clock::time_point> nextRetry() const;
  void finish();

  const std::string sessionName_;
  const std::size_t capacity_;
  Log& log_;
  const std::size_t baseLimit_;
  std::counting_semaphore<> wake_{0};

  std::mutex mutex_; // guards what follows; never held across a JACK call
  std::deque<Command> commands_;
  std::set<std::string> bases_;
  std::string clientName_; // empty while there is no client
  bool stopping_ = false;
  bool firstOpenDone_ = false;
  bool finished_ = false; // the thread has closed the client and is about to end
  std::condition_variable changed_; // firstOpenDone_, finished_

  // The client thread only.
  std::unique_ptr<ChannelClient> client_;
  std::vector<Held> channels_;
  struct Lingering {
    std::shared_ptr<MidiChannel> channel;
    std::chrono::steady_clock::time_point until;
  };
  std::vector<Lingering> lingering_;
  bool absenceLogged_ = false;
  std::thread thread_;
};

JackEndpointFactory::ClientThread::ClientThread(std::string sessionName, std::size_t capacity, Log& log)
    : sessionName_(std::move(sessionName)), capacity_(capacity), log_(log),
      // The full port name holds the client's name, ':', the base, a clash suffix and " out".
      baseLimit_(platform::jack::jackPortNameSize() - 1 - platform::jack::jackClientNameSize() - 1 - clashSuffixBytes -
                 std::strlen(outSuffix)) {
  thread_ = std::thread([this] {
    platform::threads::setCurrentThreadName("netmidi-jack");
    run();
  });
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, firstOpenWait, [this] { return firstOpenDone_; });
}

JackEndpointFactory::ClientThread::~ClientThread() {
  if (thread_.joinable()) {
    close(std::chrono::steady_clock::time_point::max());
  }
}

// libjack's close can wait for good on a server that stops at the same moment; past the
// deadline the thread is left in it, for the process to end around it.
bool JackEndpointFactory::ClientThread::close(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.release();
  if (!changed_.wait_until(lock, deadline, [this] { return finished_; })) {
    return false;
  }
  lock.unlock();
  thread_.join();
  return true;
}

void JackEndpointFactory::ClientThread::finish() {
  std::lock_guard lock(mutex_);
  finished_ = true;
  changed_.notify_all();
}

// JACK's usual suffix on a clash, as it names clients.
std::string JackEndpointFactory::ClientThread::uniqueBase(const std::string& participantName) {
  const std::string base = jackName(participantName, baseLimit_);
  std::string candidate = base;
  for (int suffix = 1; bases_.contains(candidate) && suffix <= maxClashSuffix; ++suffix) {
    candidate = base + (suffix < 10 ? "-0" : "-") + std::to_string(suffix);
  }
  bases_.insert(candidate);
  return candidate;
}

std::shared_ptr<MidiChannel> JackEndpointFactory::ClientThread::add(const std::string& participantName,
                                                             std::function<void()> wake,
                                                             std::shared_ptr<PortsVerdict> verdict,
                                                             std::string& description) {
  std::lock_guard lock(mutex_);
  const std::string base = uniqueBase(participantName);
  if (!clientName_.empty()) {
    description = "as JACK ports " + portsOf(clientName_ + ":", base);
  } else if (firstOpenDone_) {
    description = "(no JACK server: ports " + portsOf("", base) + " come when one runs)";
  } else {
    description = "(the JACK server has not answered yet: ports " + portsOf("", base) + " come when it does)";
  }
  // What a person sees in a patchbay is the participant's own name, made fit to show.
  const std::string pretty = shownName(participantName, maxNameBytes);
  auto channel = std::make_shared<MidiChannel>(
      ChannelPorts{base + outSuffix, base + inSuffix, pretty, pretty, sessionName_, ringBytes}, std::move(wake));
  commands_.push_back({channel, std::move(verdict), true});
  wake_.release();
  return channel;
}

// The name is free again at once: a participant that comes back under it (a restart) gets
// the same ports while they linger.
void JackEndpointFactory::ClientThread::remove(std::shared_ptr<MidiChannel> channel) {
  {
    std::lock_guard lock(mutex_);
    const std::string& output = channel->ports().output;
    bases_.erase(output.substr(0, output.size() - std::strlen(outSuffix)));
  }
  push({std::move(channel), nullptr, false});
}

void JackEndpointFactory::ClientThread::push(Command command) {
  {
    std::lock_guard lock(mutex_);
    commands_.push_back(std::move(command));
  }
  wake_.release();
}

std::deque<JackEndpointFactory::ClientThread::Command> JackEndpointFactory::ClientThread::takeCommands() {
  std::lock_guard lock(mutex_);
  return std::exchange(commands_, {});
}

// Sleeps until the network thread or JACK has news; looks for a server now and then only
// while none answers.
void JackEndpointFactory::ClientThread::run() {
  // At once, so that participants joining at start-up find the client there.
  openClient();
  {
    std::lock_guard lock(mutex_);
    firstOpenDone_ = true;
    changed_.notify_all();
  }
  while (true) {
    sleep();
    {
      std::lock_guard lock(mutex_);
      if (stopping_) {
        break;
      }
    }
    if (client_ && client_->serverGone()) {
      closeAfterServerGone();
    }
    for (const Command& command : takeCommands()) {
      apply(command);
    }
    endDueLingering();
    if (client_) {
      retryDue();
    } else {
      openClient();
    }
  }
  // Closing the client takes every port with it: no channel is detached on its own first.
  lingering_.clear();
  client_.reset();
  finish();
}

void JackEndpointFactory::ClientThread::sleep() {
  std::optional<std::chrono::steady_clock::time_point> until = nextRetry();
  if (!lingering_.empty()) {
    until = std::min(until.value_or(lingering_.front().until), lingering_.front().until);
  }
  if (!client_) {
    [[maybe_unused]] const bool woken = wake_.try_acquire_for(retryInterval);
  } else if (until) {
    [[maybe_unused]] const bool woken = wake_.try_acquire_until(*until);
  } else {
    wake_.acquire();
  }
}

void JackEndpointFactory::ClientThread::apply(const Command& command) {
  if (command.attach) {
    channels_.push_back({command.channel, command.verdict, 0, std::nullopt});
    if (client_ && !handOn(command.channel)) {
      attach(channels_.back());
    }
    return;
  }
  std::erase_if(channels_, [&command](const Held& held) { return held.channel == command.channel; });
  if (client_) {
    // Still attached, the lingering channel keeps its output buffer cleared every cycle.
    lingering_.push_back({command.channel, std::chrono::steady_clock::now() + lingerTime});
  }
}

bool JackEndpointFactory::ClientThread::handOn(const std::shared_ptr<MidiChannel>& channel) {
  const auto old = std::find_if(lingering_.begin(), lingering_.end(), [&](const Lingering& gone) {
    return gone.channel->ports().output == channel->ports().output;
  });
  if (old == lingering_.end()) {
    return false;
  }
  const bool handed = client_->replace(old->channel, channel) == platform::midi::status::ok;
  if (!handed) {
    client_->detach(old->channel);
  }
  lingering_.erase(old);
  return handed;
}

// In the order they began to linger, which is the order they end.
void JackEndpointFactory::ClientThread::endDueLingering() {
  const auto now = std::chrono::steady_clock::now();
  while (!lingering_.empty() && lingering_.front().until <= now) {
    endOldestLingering();
  }
}

void JackEndpointFactory::ClientThread::endOldestLingering() {
  if (client_) {
    client_->detach(lingering_.front().channel);
  }
  lingering_.erase(lingering_.begin());
}

std::size_t JackEndpointFactory::ClientThread::channelsAttached() const {
  const auto attached = std::count_if(channels_.begin(), channels_.end(),
                                      [](const Held& held) { return held.channel->attached(); });
  return lingering_.size() + static_cast<std::size_t>(attached);
}

// A newcomer's ports come before lingering ones: the oldest lingering pair gives way when
// the client is full, or when the server refuses a port (it may be at its own limit).
void JackEndpointFactory::ClientThread::attach(Held& held) {
  while (channelsAttached() >= capacity_ && !lingering_.empty()) {
    endOldestLingering();
  }
  platform::midi::Status status = client_->attach(held.channel);
  while (status && status != platform::midi::status::serverGone && !lingering_.empty()) {
    endOldestLingering();
    status = client_->attach(held.channel);
  }
  held.retryAt.reset();
  if (!status || status == platform::midi::status::serverGone) {
    return; // made, or they come with the next server
  }
  const std::string reason = platform::midi::describeStatus(status);
  if (held.refusals++ == 0) {
    log_.error("cannot make JACK ports " + quoted(held.channel->ports().output) + " and " +
               quoted(held.channel->ports().input) + ": " + reason + " (asking again each second)");
  }
  if (held.refusals < portTries) {
    held.retryAt = std::chrono::steady_clock::now() + portRetry;
    return;
  }
  held.verdict->reason = reason;
  held.verdict->refused.store(true, std::memory_order_release);
}

void JackEndpointFactory::ClientThread::retryDue() {
  const auto now = std::chrono::steady_clock::now();
  for (Held& held : channels_) {
    if (held.retryAt && *held.retryAt <= now) {
      attach(held);
    }
  }
}

std::optional<std::chrono::steady_clock::time_point> JackEndpointFactory::ClientThread::nextRetry() const {
  std::optional<std::chrono::steady_clock::time_point> next;
  for (const Held& held : channels_) {
    if (held.retryAt && (!next || *held.retryAt < *next)) {
      next = held.retryAt;
    }
  }
  return next;
}

void JackEndpointFactory::ClientThread::openClient() {
  auto opened = ChannelClient::open(jackName(sessionName_, platform::jack::jackClientNameLimit()), capacity_,
                                    [this] { wake_.release(); });
  if (!opened.client) {
    if (!absenceLogged_) {
      absenceLogged_ = true;
      log_.info("no JACK server is reachable: participants get their JACK ports once one runs");
    }
    return;
  }
  client_ = std::move(opened.client);
  const std::string name = client_->name();
  {
    std::lock_guard lock(mutex_);
    clientName_ = name;
  }
  for (Held& held : channels_) {
    attach(held);
  }
  if (absenceLogged_) {
    absenceLogged_ = false;
    log_.info("JACK server reached: client " + quoted(name) + " holds the ports of " +
              std::to_string(channels_.size()) + " participants");
  } else {
    log_.debug("JACK client " + quoted(name));
  }
}

// The ports went with the server; the channels stay and get new ones on the next server.
void JackEndpointFactory::ClientThread::closeAfterServerGone() {
  lingering_.clear();
  client_.reset();
  {
    std::lock_guard lock(mutex_);
    clientName_.clear();
  }
  absenceLogged_ = true;
  log_.info("the JACK server went away: " + std::to_string(channels_.size()) +
            " participants keep their sessions and get their ports again when a server runs");
}

namespace {

class JackEndpoint : public Endpoint {
public:
  JackEndpoint(JackEndpointFactory::ClientThread& clientThread, std::shared_ptr<MidiChannel> channel,
               std::shared_ptr<const PortsVerdict> verdict, std::string description)
      : clientThread_(clientThread), channel_(std::move(channel)), verdict_(std::move(verdict)),
        description_(std::move(description)) {}
  // What the channel wakes (the service's loop) may go with this endpoint.
  ~JackEndpoint() override {
    channel_->silence();
    clientThread_.remove(std::move(channel_));
  }

  void deliver(const std::vector<Bytes>& commands) override {
    for (const Bytes& command : commands) {
      channel_->send(command); // dropped when full or portless: the journal repairs state later
    }
  }

  void collect(std::vector<Bytes>& out) override {
    while (channel_->receive(message_)) {
      out.push_back(message_);
    }
  }

  std::string description() const override { return description_; }

  std::optional<std::string> failure() const override {
    if (!verdict_->refused.load(std::memory_order_acquire)) {
      return std::nullopt;
    }
    return "no JACK ports: " + verdict_->reason;
  }

private:
  JackEndpointFactory::ClientThread& clientThread_;
  std::shared_ptr<MidiChannel> channel_;
  std::shared_ptr<const PortsVerdict> verdict_;
  std::string description_;
  Bytes message_;
};

} // namespace

JackEndpointFactory::JackEndpointFactory(std::string sessionName, std::size_t maxParticipants, Log& log)
    // Room for a participant's new ports while its old ones are still being taken away.
    : clientThread_(std::make_unique<ClientThread>(std::move(sessionName), 2 * maxParticipants, log)) {}

JackEndpointFactory::~JackEndpointFactory() = default;

bool JackEndpointFactory::close(std::chrono::steady_clock::time_point deadline) { return clientThread_->close(deadline); }

std::unique_ptr<Endpoint> JackEndpointFactory::open(const std::string& participantName, std::function<void()> wake) {
  std::string description;
  auto verdict = std::make_shared<PortsVerdict>();
  auto channel = clientThread_->add(participantName, std::move(wake), verdict, description);
  return std::make_unique<JackEndpoint>(*clientThread_, std::move(channel), std::move(verdict), std::move(description));
}

} // namespace netmidi
