#include "netmidi/Service.h"

#include "platform/Random.h"
#include "platform/Threads.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace netmidi {
namespace {

// With port 0 the kernel picks the control port; the one above it may be taken.
constexpr int pairAttempts = 64;
// The loop wakes at least this often even with nothing due.
constexpr int idlePollMs = 1000;
// Below the priorities JACK gives its clients' process threads (10 and up with jackd's
// defaults, higher with PipeWire's), above every ordinary thread.
constexpr int networkPriority = 5;

int openSocket() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    throw std::runtime_error(std::string("cannot open a UDP socket: ") + std::strerror(errno));
  }
  return fd;
}

bool bindTo(int fd, std::uint32_t address, std::uint16_t port) {
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_addr.s_addr = htonl(address);
  where.sin_port = htons(port);
  return bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0;
}

std::uint16_t boundPort(int fd) {
  sockaddr_in where{};
  socklen_t length = sizeof where;
  getsockname(fd, reinterpret_cast<sockaddr*>(&where), &length);
  return ntohs(where.sin_port);
}

void sendTo(int fd, const Address& to, const Bytes& datagram) {
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_addr.s_addr = htonl(to.ip);
  where.sin_port = htons(to.port);
  // UDP: a datagram the kernel cannot take now is lost like one on the air.
  sendto(fd, datagram.data(), datagram.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&where), sizeof where);
}

void closeIfOpen(int& fd) {
  if (fd >= 0) {
    close(fd);
    fd = -1;
  }
}

std::uint32_t kernelRandomWord() {
  std::uint32_t value = 0;
  if (!platform::random::fill({reinterpret_cast<unsigned char*>(&value), sizeof value})) {
    value = std::random_device{}(); // the kernel refused for now; tokens must still differ
  }
  return value;
}

} // namespace

Service::Service(ServiceConfig config, EndpointFactory& endpoints, Log& log)
    : config_(std::move(config)), endpointFactory_(endpoints), log_(log) {
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd_ < 0) {
    throw std::runtime_error(std::string("cannot make an eventfd: ") + std::strerror(errno));
  }
  try {
    bindPorts(config_.port, config_.bindAddress);
  } catch (...) {
    closeIfOpen(control_);
    closeIfOpen(data_);
    closeIfOpen(wakeFd_);
    throw;
  }
  const Clock::time_point now = Clock::now();
  SessionConfig session{config_.name, kernelRandomWord(), config_.maxParticipants, config_.allow};
  session.journal = config_.journal;
  session_.emplace(std::move(session), static_cast<SessionLink&>(*this), log_, now);
  for (const Address& target : config_.connect) {
    session_->connect(target, now);
  }
}

Service::~Service() {
  session_.reset();
  endpoints_.clear();
  closeIfOpen(control_);
  closeIfOpen(data_);
  closeIfOpen(wakeFd_);
}

void Service::bindPorts(std::uint16_t port, std::uint32_t address) {
  for (int attempt = 0; attempt < (port == 0 ? pairAttempts : 1); ++attempt) {
    closeIfOpen(control_);
    closeIfOpen(data_);
    control_ = openSocket();
    data_ = openSocket();
    if (!bindTo(control_, address, port)) {
      break;
    }
    controlPort_ = boundPort(control_);
    // Peers tell the ports apart by parity (control even, data odd), so a
    // pair the kernel picks must start even.
    if (controlPort_ % 2 != 0) {
      closeIfOpen(control_);
      control_ = openSocket();
      if (controlPort_ >= 0xFFFE || !bindTo(control_, address, ++controlPort_)) {
        continue;
      }
    }
    if (bindTo(data_, address, static_cast<std::uint16_t>(controlPort_ + 1))) {
      return;
    }
  }
  throw std::runtime_error(port == 0 ? std::string("cannot find a free pair of UDP ports")
                                     : "cannot listen on UDP ports " + std::to_string(port) + " and " +
                                           std::to_string(port + 1) + ": " + std::strerror(errno));
}

// From JACK's real-time thread once a cycle for each participant with input: the write, a
// system call, is made only while the loop has not been woken already.
void Service::wake() {
  if (wakePending_.exchange(true)) {
    return;
  }
  const std::uint64_t one = 1;
  // Never blocks (EFD_NONBLOCK); a counter already set wakes the loop as well.
  [[maybe_unused]] const ssize_t written = write(wakeFd_, &one, sizeof one);
}

// Before collecting: input that comes after this wakes the loop again. Acquires what the
// waking thread released.
void Service::takeWake() {
  wakePending_.exchange(false);
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t read_ = read(wakeFd_, &count, sizeof count);
}

// A packet waits for the network thread before it goes on to JACK's next cycle, and an
// ordinary thread that other work keeps from a processor waits milliseconds. Where the
// system allows real-time threads (as it does for JACK's), this one runs as one; it only
// ever sleeps in poll, and the session bounds what peers can make it do.
void Service::runAtRealtimePriority() {
  if (const std::string refused = platform::threads::runAsRealtime(networkPriority); !refused.empty()) {
    log_.debug("the network thread runs as an ordinary thread: " + refused);
  }
}

void Service::stop() {
  stopping_.store(true);
  wake();
}

void Service::run() {
  runAtRealtimePriority();
  while (!stopping_.load()) {
    const Clock::time_point now = Clock::now();
    const Clock::time_point due = session_->nextWake();
    int timeout = idlePollMs;
    if (due <= now) {
      timeout = 0;
    } else if (due - now < std::chrono::milliseconds(idlePollMs)) {
      timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(due - now).count());
    }
    pollfd fds[] = {{control_, POLLIN, 0}, {data_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (poll(fds, 3, timeout) < 0 && errno != EINTR) {
      log_.error(std::string("poll failed: ") + std::strerror(errno));
      break;
    }
    if ((fds[2].revents & POLLIN) != 0) {
      takeWake();
      collectFromEndpoints();
    }
    if ((fds[0].revents & POLLIN) != 0) {
      drain(control_, Port::control);
    }
    if ((fds[1].revents & POLLIN) != 0) {
      drain(data_, Port::data);
    }
    dismissRefused();
    session_->tick(Clock::now());
  }
  session_->endAll(Clock::now());
}

// A participant whose ports cannot be made is told so rather than kept without them.
void Service::dismissRefused() {
  std::vector<std::pair<ParticipantId, std::string>> refused;
  for (const auto& [id, attached] : endpoints_) {
    if (std::optional<std::string> why = attached.endpoint->failure()) {
      refused.emplace_back(id, std::move(*why));
    }
  }
  for (const auto& [id, why] : refused) {
    session_->dismiss(id, why, Clock::now());
  }
}

void Service::drain(int socket, Port port) {
  while (true) {
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t size = recvfrom(socket, buffer_.data(), buffer_.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (size < 0) {
      return; // EAGAIN: drained (errors on UDP are per datagram and not ours to act on)
    }
    const Address sender{ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)};
    const ByteView datagram(buffer_.data(), static_cast<std::size_t>(size));
    const Clock::time_point now = Clock::now();
    port == Port::control ? session_->controlPacket(sender, datagram, now) : session_->dataPacket(sender, datagram, now);
  }
}

void Service::collectFromEndpoints() {
  const Clock::time_point now = Clock::now();
  std::vector<Bytes> commands;
  for (const auto& [id, attached] : endpoints_) {
    commands.clear();
    attached.endpoint->collect(commands);
    if (!commands.empty()) {
      session_->send(id, commands, now);
    }
  }
}

void Service::send(Port port, const Address& to, const Bytes& datagram) {
  sendTo(port == Port::control ? control_ : data_, to, datagram);
}

std::uint32_t Service::randomWord() { return kernelRandomWord(); }

std::string Service::attachParticipant(ParticipantId id, const std::string& name) {
  auto endpoint = endpointFactory_.open(name, [this] { wake(); });
  std::string description = endpoint->description();
  endpoints_[id] = ParticipantEndpoint{std::move(endpoint)};
  joinedCount_.store(endpoints_.size());
  return description;
}

void Service::detachParticipant(ParticipantId id) {
  endpoints_.erase(id);
  joinedCount_.store(endpoints_.size());
}

void Service::deliverMidi(ParticipantId id, const std::vector<Bytes>& commands) {
  if (const auto found = endpoints_.find(id); found != endpoints_.end()) {
    found->second.endpoint->deliver(commands);
  }
}

} // namespace netmidi
