#include "netmidi/JackEndpoint.h"

#include "platform/Threads.h"
#include "platform/jack/ChannelClient.h"
#include "platform/jack/Opening.h"

#include <algorithm>
#include <chrono>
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

// How often the owner looks for a server while none answers.
constexpr auto retryInterval = std::chrono::seconds(1);
// How long a participant's ports outlive it: one that comes back under its name within this
// (an app restarting) gets them again, with the connections users made to them.
constexpr auto lingerTime = std::chrono::seconds(3);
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

// The factory's thread and what the network thread hands it.
class JackEndpointFactory::Owner {
public:
  Owner(std::string sessionName, std::size_t capacity, Log& log);
  ~Owner();

  // Network thread.
  std::shared_ptr<MidiChannel> add(const std::string& participantName, std::function<void()> wake,
                                   std::string& description);
  void remove(std::shared_ptr<MidiChannel> channel);

private:
  struct Command {
    std::shared_ptr<MidiChannel> channel;
    bool attach = true;
  };

  std::string uniqueBase(const std::string& participantName);
  void run();
  void push(Command command);
  std::deque<Command> takeCommands();
  void sleep();
  bool handOn(const std::shared_ptr<MidiChannel>& channel);
  // Which lingering channels end: those whose time is up, or all of them (on the way out).
  enum class Ending { due, all };
  void endLingering(Ending which);
  void openClient();
  void closeAfterServerGone();
  void apply(const Command& command);
  void attach(const std::shared_ptr<MidiChannel>& channel);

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

  // The owner's thread only.
  std::unique_ptr<ChannelClient> client_;
  std::vector<std::shared_ptr<MidiChannel>> channels_;
  struct Lingering {
    std::shared_ptr<MidiChannel> channel;
    std::chrono::steady_clock::time_point until;
  };
  std::vector<Lingering> lingering_;
  bool absenceLogged_ = false;
  std::thread thread_;
};

JackEndpointFactory::Owner::Owner(std::string sessionName, std::size_t capacity, Log& log)
    : sessionName_(std::move(sessionName)), capacity_(capacity), log_(log),
      // The full port name holds the client's name, ':', the base, a clash suffix and " out".
      baseLimit_(platform::jack::jackPortNameSize() - 1 - platform::jack::jackClientNameSize() - 1 - clashSuffixBytes -
                 std::strlen(outSuffix)) {
  thread_ = std::thread([this] {
    platform::threads::setCurrentThreadName("netmidi-jack");
    run();
  });
}

JackEndpointFactory::Owner::~Owner() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.release();
  thread_.join();
}

// JACK's usual suffix on a clash, as it names clients.
std::string JackEndpointFactory::Owner::uniqueBase(const std::string& participantName) {
  const std::string base = jackClientName(participantName, baseLimit_);
  std::string candidate = base;
  for (int suffix = 1; bases_.contains(candidate) && suffix <= maxClashSuffix; ++suffix) {
    candidate = base + (suffix < 10 ? "-0" : "-") + std::to_string(suffix);
  }
  bases_.insert(candidate);
  return candidate;
}

std::shared_ptr<MidiChannel> JackEndpointFactory::Owner::add(const std::string& participantName,
                                                             std::function<void()> wake, std::string& description) {
  std::lock_guard lock(mutex_);
  const std::string base = uniqueBase(participantName);
  description = clientName_.empty() ? "(no JACK server: ports " + portsOf("", base) + " come when one runs)"
                                    : "as JACK ports " + portsOf(clientName_ + ":", base);
  auto channel = std::make_shared<MidiChannel>(
      ChannelPorts{base + outSuffix, base + inSuffix, participantName, participantName, sessionName_, ringBytes},
      std::move(wake));
  commands_.push_back({channel, true});
  wake_.release();
  return channel;
}

// The name is free again at once: a participant that comes back under it (a restart) gets
// the same ports while they linger.
void JackEndpointFactory::Owner::remove(std::shared_ptr<MidiChannel> channel) {
  {
    std::lock_guard lock(mutex_);
    const std::string& output = channel->ports().output;
    bases_.erase(output.substr(0, output.size() - std::strlen(outSuffix)));
  }
  push({std::move(channel), false});
}

void JackEndpointFactory::Owner::push(Command command) {
  {
    std::lock_guard lock(mutex_);
    commands_.push_back(std::move(command));
  }
  wake_.release();
}

std::deque<JackEndpointFactory::Owner::Command> JackEndpointFactory::Owner::takeCommands() {
  std::lock_guard lock(mutex_);
  return std::exchange(commands_, {});
}

// Sleeps until the network thread or JACK has news; looks for a server now and then only
// while none answers.
void JackEndpointFactory::Owner::run() {
  // At once, so that participants joining at start-up find the client there.
  openClient();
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
    endLingering(Ending::due);
    if (!client_) {
      openClient();
    }
  }
  endLingering(Ending::all);
  client_.reset();
}

void JackEndpointFactory::Owner::sleep() {
  if (!client_) {
    [[maybe_unused]] const bool woken = wake_.try_acquire_for(retryInterval);
  } else if (!lingering_.empty()) {
    [[maybe_unused]] const bool woken = wake_.try_acquire_until(lingering_.front().until);
  } else {
    wake_.acquire();
  }
}

void JackEndpointFactory::Owner::apply(const Command& command) {
  if (command.attach) {
    channels_.push_back(command.channel);
    if (client_ && !handOn(command.channel)) {
      attach(command.channel);
    }
    return;
  }
  std::erase(channels_, command.channel);
  if (client_) {
    // Still attached, the lingering channel keeps its output buffer cleared every cycle.
    lingering_.push_back({command.channel, std::chrono::steady_clock::now() + lingerTime});
  }
}

bool JackEndpointFactory::Owner::handOn(const std::shared_ptr<MidiChannel>& channel) {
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
void JackEndpointFactory::Owner::endLingering(Ending which) {
  const auto now = std::chrono::steady_clock::now();
  while (!lingering_.empty() && (which == Ending::all || lingering_.front().until <= now)) {
    if (client_) {
      client_->detach(lingering_.front().channel);
    }
    lingering_.erase(lingering_.begin());
  }
}

void JackEndpointFactory::Owner::attach(const std::shared_ptr<MidiChannel>& channel) {
  if (const auto status = client_->attach(channel)) {
    log_.error("cannot make JACK ports " + quoted(channel->ports().output) + " and " +
               quoted(channel->ports().input) + ": " + platform::midi::describeStatus(status));
  }
}

void JackEndpointFactory::Owner::openClient() {
  auto opened = ChannelClient::open(jackClientName(sessionName_, platform::jack::jackClientNameLimit()), capacity_,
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
  for (const auto& channel : channels_) {
    attach(channel);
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
void JackEndpointFactory::Owner::closeAfterServerGone() {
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
  JackEndpoint(JackEndpointFactory::Owner& owner, std::shared_ptr<MidiChannel> channel, std::string description)
      : owner_(owner), channel_(std::move(channel)), description_(std::move(description)) {}
  // What the channel wakes (the service's loop) may go with this endpoint.
  ~JackEndpoint() override {
    channel_->silence();
    owner_.remove(std::move(channel_));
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

private:
  JackEndpointFactory::Owner& owner_;
  std::shared_ptr<MidiChannel> channel_;
  std::string description_;
  Bytes message_;
};

} // namespace

std::string jackClientName(const std::string& participantName, std::size_t maxBytes) {
  std::string name;
  for (const char c : participantName) {
    const auto byte = static_cast<unsigned char>(c);
    name += byte < 0x20 || byte == 0x7F || c == ':' ? '_' : c;
  }
  if (name.size() > maxBytes) {
    std::size_t cut = maxBytes;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) {
      --cut; // keep whole UTF-8 characters
    }
    name.resize(cut);
  }
  return name.empty() ? "Network MIDI" : name;
}

JackEndpointFactory::JackEndpointFactory(std::string sessionName, std::size_t maxParticipants, Log& log)
    // Room for a participant's new ports while its old ones are still being taken away.
    : owner_(std::make_unique<Owner>(std::move(sessionName), 2 * maxParticipants, log)) {}

JackEndpointFactory::~JackEndpointFactory() = default;

std::unique_ptr<Endpoint> JackEndpointFactory::open(const std::string& participantName, std::function<void()> wake) {
  std::string description;
  auto channel = owner_->add(participantName, std::move(wake), description);
  return std::make_unique<JackEndpoint>(*owner_, std::move(channel), std::move(description));
}

} // namespace netmidi
