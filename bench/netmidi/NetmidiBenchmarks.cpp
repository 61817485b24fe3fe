// skrivo-netmidi as a user sees it: a tablet (here the npm package rtpmidi, on loopback) in a
// session with the service, a JACK client of ours (the probe) on the participant's ports.
//  - JACK in -> UDP out: from the cycle in which the probe's event left to the peer having it;
//  - UDP in -> JACK out: from the datagram leaving to the cycle in which the probe has it;
//    both p99 against one JACK period + 0.5 ms. Here the tablets are participants of the
//    bench's own (they join as a tablet does, with both invitations) that take the time next
//    to the send: the npm peer stamps a message in its event loop, before it builds and sends
//    the packet, so its own delays would count in the figure. Their packets carry no journal,
//    so each passes the service's reorder window; the same again with every pair of packets
//    arriving swapped (the later one first), where the window holds the first to arrive until
//    the other fills its gap: the window's cost, within the same target;
//  - the same both ways with 16 participants sending 30 messages a second each, none lost;
//  - join: the peer's invitation answered and the participant's JACK ports up, within 50 ms;
//  - rejoin after the peer restarted (new process, new SSRC, same port), within 1 s, both when
//    the peer invites and when the service does (it notices from the clock sync);
//  - CPU of the service with 1, 4 and 16 idle participants beside a bare JACK client with as
//    many ports, over the same window: at most 1.2x;
//  - wake-ups of the service with 16 idle participants: at most 1.1x JACK's cycle rate.
#include "JackMidiProbe.h"
#include "NetmidiService.h"
#include "PrivateJackServer.h"
#include "RawParticipant.h"
#include "RtpMidiPeer.h"

#include "bench/common/Targets.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using testservices::RtpMidiPeer;

constexpr double periodMs = 256.0 / 48000.0 * 1000.0;
constexpr double latencyBudgetMs = periodMs + 0.5;
constexpr double joinBudgetMs = 50;
constexpr double rejoinBudgetMs = 1000;
constexpr double cycleRate = 48000.0 / 256.0;
constexpr double idleCpuRatio = 1.2;
constexpr double wakeUpRatio = 1.1;
constexpr int busyParticipants = 16;
constexpr int busyRounds = 120; // 4 s at 30 a second; a message's value tells its round
constexpr auto busyInterval = std::chrono::microseconds(33333);
constexpr int latencySamples = 200;
constexpr int joinTrials = 5;
constexpr auto idleWindow = 10s;
constexpr auto arrivalTimeout = 2s;
// The service's 32 ports at 16 participants, the bare client's 32 beside them, the probe's,
// and room for participants' ports that linger after a rejoin.
constexpr int serverPortLimit = 256;

double milliseconds(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) {
    return 0;
  }
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

void require(bool condition, const std::string& what) {
  if (!condition) {
    throw std::runtime_error(what);
  }
}

// Which of the participant's ports the probe is connected to. One direction at a time: with
// both, the graph has a loop and JACK may run the probe after the service in a cycle.
enum class Wiring { toPeer, none };

// The participant's ports on the service's one client.
std::string portOf(const std::string& participant, const char* direction) {
  return "Host:" + participant + " " + direction;
}

// The service, the probe and peers that have joined (they invited, as tablets do) and
// finished their clock sync: "Tablet" alone, or "Tablet0", "Tablet1", ... each on a
// loopback address of its own, so that the service's allowance of invitations per address
// holds none back. JACK runs its threads real-time, as it does by default for a user.
struct JoinedSession {
  testservices::PrivateJackServer jack{testservices::PrivateJackServer::Scheduling::realtime, serverPortLimit};
  testservices::JackMidiProbe probe{"probe"};
  std::vector<std::unique_ptr<RtpMidiPeer>> peers;
  std::unique_ptr<RtpMidiPeer>& peer;
  testservices::NetmidiService service;

  explicit JoinedSession(Wiring wiring, int count = 1)
      : peers(makePeers(count)), peer(peers.front()), service(SKRIVO_NETMIDI_BINARY, {"--name", "Host"}) {
    for (const auto& joining : peers) {
      joining->invite(service.port());
    }
    for (const auto& joining : peers) {
      require(joining->waitFor("synced", 15s).has_value(), "the peer did not join: " + joining->transcript());
      wire(joining->name(), wiring);
    }
  }

  static std::vector<std::unique_ptr<RtpMidiPeer>> makePeers(int count) {
    std::vector<std::unique_ptr<RtpMidiPeer>> made;
    for (int index = 0; index < count; ++index) {
      made.push_back(std::make_unique<RtpMidiPeer>(count == 1 ? "Tablet" : "Tablet" + std::to_string(index), 0,
                                                   "127.0.1." + std::to_string(index + 1)));
    }
    return made;
  }

  void wire(const std::string& name, Wiring wiring) {
    const std::string out = portOf(name, "out");
    const std::string in = portOf(name, "in");
    require(probe.waitForPort(out) && probe.waitForPort(in), "no JACK ports for the peer: " + service.log());
    if (wiring == Wiring::toPeer) {
      require(probe.connect(probe.outPort(), in), "cannot connect to " + in);
    }
  }
};

// The service and the probe with participants of the bench's own on the participant's
// output ports: "Tablet" alone, or "Tablet0", "Tablet1", ... each from a loopback address of
// its own.
struct RawSession {
  testservices::PrivateJackServer jack{testservices::PrivateJackServer::Scheduling::realtime, serverPortLimit};
  testservices::JackMidiProbe probe{"probe"};
  testservices::NetmidiService service{SKRIVO_NETMIDI_BINARY, {"--name", "Host"}};
  std::vector<std::unique_ptr<skrivotest::RawParticipant>> tablets;

  explicit RawSession(int count = 1) {
    for (int index = 0; index < count; ++index) {
      const std::string name = count == 1 ? "Tablet" : "Tablet" + std::to_string(index);
      const std::uint32_t address = (127u << 24) | (1u << 8) | static_cast<std::uint32_t>(index + 1);
      tablets.push_back(std::make_unique<skrivotest::RawParticipant>(address, name, 0x7ab1e700u + index));
      require(tablets.back()->join(service.port()), name + " did not join: " + service.log());
      const std::string out = portOf(name, "out");
      require(probe.waitForPort(out), "no JACK ports for " + name + ": " + service.log());
      require(probe.connect(out, probe.inPort()), "cannot connect " + out);
    }
  }

  // One message in a packet of its own; the time it left.
  Clock::time_point send(std::size_t tablet, std::vector<std::uint8_t> message) {
    message.insert(message.begin(), static_cast<std::uint8_t>(message.size()));
    const auto leaving = Clock::now();
    tablets.at(tablet)->sendMidi(message);
    return leaving;
  }
  // The same with the sequence number given (not mixed with send on one tablet).
  Clock::time_point sendAs(std::size_t tablet, std::uint16_t sequence, std::vector<std::uint8_t> message) {
    message.insert(message.begin(), static_cast<std::uint8_t>(message.size()));
    const auto leaving = Clock::now();
    tablets.at(tablet)->sendMidiAs(sequence, message);
    return leaving;
  }
};

// Sends start at random points of the JACK cycle, or they would lock onto its phase.
class Phase {
public:
  void wait() { std::this_thread::sleep_for(std::chrono::microseconds(phaseUs_(random_))); }

private:
  std::mt19937 random_{42};
  std::uniform_int_distribution<int> phaseUs_{0, static_cast<int>(periodMs * 1000)};
};

// How late JACK ran the probe in the cycles that carried the messages, from the cycle's start:
// the part of a latency that is JACK's graph running late, with or without the service.
double graphDelayP99(testservices::JackMidiProbe& probe) {
  std::vector<double> delays;
  for (const auto& events : {probe.sent(), probe.received()}) {
    for (const auto& event : events) {
      delays.push_back(milliseconds(event.at - event.cycleStart));
    }
  }
  return percentile(delays, 0.99);
}

// The probe's missed cycles tell a loss in JACK's graph from one of ours.
void expectLatency(benchmark::State& state, const std::string& figure, const std::vector<double>& latencies,
                   int lost, testservices::JackMidiProbe& probe) {
  const double p99 = percentile(latencies, 0.99);
  state.counters["p50_ms"] = percentile(latencies, 0.5);
  state.counters["p99_ms"] = p99;
  state.counters["max_ms"] = percentile(latencies, 1.0);
  state.counters["lost"] = lost;
  state.counters["jack_xruns"] = static_cast<double>(probe.missedCycles());
  state.counters["jack_graph_delay_p99_ms"] = graphDelayP99(probe);
  bench::expect(figure + " p99 vs one period + 0.5 ms", p99, latencyBudgetMs, p99 / latencyBudgetMs,
                bench::Bound::atMost, 1.0, "ms");
  bench::expect(figure + ": messages lost", lost, 0, lost, bench::Bound::atMost, 0.0);
}

// `sample(index)` sends one message and gives its latency in ms, or nothing when it was lost.
template <typename Sample>
void measureLatency(benchmark::State& state, const std::string& figure, testservices::JackMidiProbe& probe,
                    Sample sample) {
  Phase phase;
  std::vector<double> latencies;
  int lost = 0;
  for (auto _ : state) {
    for (int index = 0; index < latencySamples; ++index) {
      phase.wait();
      if (const auto latency = sample(index)) {
        latencies.push_back(*latency);
      } else {
        ++lost;
      }
    }
  }
  expectLatency(state, figure, latencies, lost, probe);
}

void BM_JackToUdp(benchmark::State& state) {
  JoinedSession session(Wiring::toPeer);
  measureLatency(state, "JACK in -> UDP out", session.probe, [&](int index) -> std::optional<double> {
    const auto before = session.peer->received().size();
    session.probe.send({0xb0, 0x41, static_cast<std::uint8_t>(index % 128)});
    const auto arrived = session.peer->waitForReceived(before + 1, arrivalTimeout);
    const auto sent = session.probe.sent();
    if (arrived.size() <= before || sent.empty()) {
      return std::nullopt;
    }
    return milliseconds(arrived.back().at - sent.back().at);
  });
}

void BM_UdpToJack(benchmark::State& state) {
  RawSession session;
  measureLatency(state, "UDP in -> JACK out", session.probe, [&](int index) -> std::optional<double> {
    const auto before = session.probe.received().size();
    const auto sent = session.send(0, {0x90, 0x3c, static_cast<std::uint8_t>(1 + index % 127)});
    const auto arrived = session.probe.waitForReceived(before + 1, arrivalTimeout);
    if (arrived.size() <= before) {
      return std::nullopt;
    }
    return milliseconds(arrived.back().at - sent);
  });
}

// Each pair of packets arrives the later first: the reorder window holds it until the earlier
// one comes. Each message's latency counts from its own send.
void BM_UdpToJackReordered(benchmark::State& state) {
  RawSession session;
  // The stream starts in order: a first packet that arrives after its successor would be late.
  const auto before = session.probe.received().size();
  session.sendAs(0, 1, {0x90, 0x3c, 0x7f});
  require(session.probe.waitForReceived(before + 1, arrivalTimeout).size() > before, "the first packet was lost");
  Phase phase;
  std::vector<double> latencies;
  int lost = 0;
  std::uint16_t sequence = 2;
  for (auto _ : state) {
    for (int pair = 0; pair < latencySamples / 2; ++pair) {
      phase.wait();
      const auto first = static_cast<std::uint8_t>(1 + (2 * pair) % 127);
      const auto second = static_cast<std::uint8_t>(1 + (2 * pair + 1) % 127);
      const auto before = session.probe.received().size();
      const auto secondLeft = session.sendAs(0, static_cast<std::uint16_t>(sequence + 1), {0x90, 0x3c, second});
      const auto firstLeft = session.sendAs(0, sequence, {0x90, 0x3c, first});
      sequence = static_cast<std::uint16_t>(sequence + 2);
      const auto arrived = session.probe.waitForReceived(before + 2, arrivalTimeout);
      for (const auto& [value, left] : {std::pair{first, firstLeft}, std::pair{second, secondLeft}}) {
        const auto found = std::find_if(arrived.begin() + static_cast<std::ptrdiff_t>(std::min(before, arrived.size())),
                                        arrived.end(), [value](const auto& event) { return event.bytes[2] == value; });
        if (found == arrived.end()) {
          ++lost;
        } else {
          latencies.push_back(milliseconds(found->at - left));
        }
      }
    }
  }
  expectLatency(state, "UDP in -> JACK out, every pair swapped (reorder window)", latencies, lost, session.probe);
}

// From the peer's first invitation to both: the service's answer arrived ("connected") and the
// participant's JACK port exists (polled every millisecond).
double joinMs(RtpMidiPeer& peer, std::uint16_t servicePort, const testservices::JackMidiProbe& probe) {
  peer.invite(servicePort);
  require(probe.waitForPort(portOf(peer.name(), "out"), 10s), "no JACK ports for " + peer.name());
  const auto portUp = Clock::now();
  const auto invited = peer.waitFor("out invitation " + std::to_string(servicePort), 10s);
  const auto answered = peer.waitFor("connected Host", 10s);
  require(invited && answered, "the invitation was not answered: " + peer.transcript());
  const auto start = *RtpMidiPeer::stampOf(*invited);
  return milliseconds(std::max(portUp, *RtpMidiPeer::stampOf(*answered)) - start);
}

void BM_Join(benchmark::State& state) {
  testservices::PrivateJackServer jack;
  testservices::JackMidiProbe probe("probe");
  testservices::NetmidiService service(SKRIVO_NETMIDI_BINARY, {"--name", "Host"});
  std::vector<double> joins;
  for (auto _ : state) {
    for (int trial = 0; trial < joinTrials; ++trial) {
      RtpMidiPeer peer("Joiner" + std::to_string(trial));
      joins.push_back(joinMs(peer, service.port(), probe));
    }
  }
  const double worst = percentile(joins, 1.0);
  state.counters["median_ms"] = percentile(joins, 0.5);
  state.counters["worst_ms"] = worst;
  bench::expect("join: invitation answered and JACK ports up (worst of 5) vs 50 ms", worst, joinBudgetMs,
                worst / joinBudgetMs, bench::Bound::atMost, 1.0, "ms");
}

// The peer ends abruptly and comes back from the same port with a new SSRC.
void BM_Rejoin(benchmark::State& state) {
  JoinedSession session(Wiring::none);
  std::vector<double> rejoins;
  for (auto _ : state) {
    for (int trial = 0; trial < joinTrials; ++trial) {
      const auto port = session.peer->port();
      session.peer->kill();
      session.peer = std::make_unique<RtpMidiPeer>("Tablet", port);
      rejoins.push_back(joinMs(*session.peer, session.service.port(), session.probe));
    }
  }
  const double worst = percentile(rejoins, 1.0);
  state.counters["median_ms"] = percentile(rejoins, 0.5);
  state.counters["worst_ms"] = worst;
  bench::expect("rejoin after a peer restart, it invites (worst of 5) vs 1 s", worst, rejoinBudgetMs,
                worst / rejoinBudgetMs, bench::Bound::atMost, 1.0, "ms");
}

// The service invited the peer (--connect); the peer ends abruptly and comes back from the same
// port with a new SSRC, at a random point of the service's clock-sync round. From the new peer
// listening to its session being up.
void BM_RejoinWeInvite(benchmark::State& state) {
  testservices::PrivateJackServer jack;
  auto peer = std::make_unique<RtpMidiPeer>("Tablet");
  const auto port = peer->port();
  testservices::NetmidiService service(SKRIVO_NETMIDI_BINARY,
                                       {"--name", "Host", "--connect", "127.0.0.1:" + std::to_string(port)});
  require(peer->waitFor("synced", 15s).has_value(), "the service did not invite the peer: " + service.log());
  std::mt19937 random(7);
  std::uniform_int_distribution<int> phaseMs(0, 1000);
  std::vector<double> rejoins;
  for (auto _ : state) {
    for (int trial = 0; trial < joinTrials; ++trial) {
      std::this_thread::sleep_for(std::chrono::milliseconds(phaseMs(random)));
      peer->kill();
      peer = std::make_unique<RtpMidiPeer>("Tablet", port);
      const auto listening = Clock::now();
      const auto connected = peer->waitFor("connected Host", 10s);
      require(connected.has_value(), "the restarted peer was not invited again: " + service.log());
      rejoins.push_back(std::max(0.0, milliseconds(*RtpMidiPeer::stampOf(*connected) - listening)));
      require(peer->waitFor("synced", 15s).has_value(), "no clock sync after the rejoin: " + peer->transcript());
    }
  }
  const double worst = percentile(rejoins, 1.0);
  state.counters["median_ms"] = percentile(rejoins, 0.5);
  state.counters["worst_ms"] = worst;
  bench::expect("rejoin after a peer restart, we invite (worst of 5) vs 1 s", worst, rejoinBudgetMs,
                worst / rejoinBudgetMs, bench::Bound::atMost, 1.0, "ms");
}

// A field summed over every thread of a process, from /proc/PID/task/*/FILE.
double sumOverThreads(pid_t pid, const std::string& file, const std::function<double(std::istream&)>& read) {
  double sum = 0;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks)) {
    std::ifstream in(task.path() / file);
    sum += read(in);
  }
  return sum;
}

// Time on a processor (schedstat's first field, in ns), in milliseconds: finer than the ticks
// of /proc/PID/stat, which an idle client's few ms a second would round away.
double cpuMs(pid_t pid) {
  return sumOverThreads(pid, "schedstat", [](std::istream& in) {
    double ns = 0;
    in >> ns;
    return ns / 1e6;
  });
}

// Voluntary and involuntary context switches: each is a wake-up of a thread.
double wakeUps(pid_t pid) {
  return sumOverThreads(pid, "status", [](std::istream& in) {
    double count = 0;
    for (std::string line; std::getline(in, line);) {
      if (line.find("ctxt_switches:") != std::string::npos) {
        count += std::stod(line.substr(line.find(':') + 1));
      }
    }
    return count;
  });
}

// Per second of wall time, for each process, over the same window.
std::vector<double> perSecond(const std::vector<pid_t>& pids, double (*measure)(pid_t)) {
  std::vector<double> before;
  for (const auto pid : pids) {
    before.push_back(measure(pid));
  }
  const auto start = Clock::now();
  std::this_thread::sleep_for(idleWindow);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> rates;
  for (std::size_t index = 0; index < pids.size(); ++index) {
    rates.push_back((measure(pids[index]) - before[index]) / seconds);
  }
  return rates;
}

// Beside the service, over the same window, a bare JACK client with as many ports: what one
// client costs JACK's cycles here, whatever it does.
void BM_IdleCpu(benchmark::State& state) {
  const int participants = static_cast<int>(state.range(0));
  JoinedSession session(Wiring::none, participants);
  const int nullFd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  testservices::ChildProcess bareClient({BARE_JACK_CLIENT, "bare-client", std::to_string(participants)}, nullFd);
  close(nullFd);
  require(session.probe.waitForPort("bare-client:0 in"), "the bare client did not start");
  std::vector<double> used{0, 0};
  std::vector<double> woken{0, 0};
  for (auto _ : state) {
    used = perSecond({session.service.pid(), bareClient.pid()}, cpuMs);
    if (participants == busyParticipants) {
      woken = perSecond({session.service.pid(), bareClient.pid()}, wakeUps);
    }
  }
  const std::string count = std::to_string(participants);
  state.counters["service_ms_per_s"] = used[0];
  state.counters["bare_client_ms_per_s"] = used[1];
  bench::expect("service CPU with " + count + " idle participants vs a bare JACK client with " +
                    std::to_string(2 * participants) + " ports",
                used[0], used[1], used[1] > 0 ? used[0] / used[1] : 0, bench::Bound::atMost, idleCpuRatio, "ms/s");
  if (participants == busyParticipants) {
    state.counters["service_wakeups_per_s"] = woken[0];
    state.counters["bare_client_wakeups_per_s"] = woken[1];
    bench::expect("service wake-ups with 16 idle participants vs JACK's cycle rate", woken[0], cycleRate,
                  woken[0] / cycleRate, bench::Bound::atMost, wakeUpRatio, "/s");
  }
}

// Rounds of one message per participant every 1/30 s; `send(round)` sends one round.
template <typename Send> void paced(Send send) {
  auto next = Clock::now();
  for (int round = 0; round < busyRounds; ++round) {
    send(round);
    next += busyInterval;
    std::this_thread::sleep_until(next);
  }
  std::this_thread::sleep_for(arrivalTimeout);
}

// Each participant sends on its own channel, the round in the note: the probe tells them all apart.
void BM_UdpToJackBusy(benchmark::State& state) {
  RawSession session(busyParticipants);
  std::vector<double> latencies;
  int lost = 0;
  for (auto _ : state) {
    std::map<std::pair<int, int>, Clock::time_point> sent;
    paced([&](int round) {
      for (int index = 0; index < busyParticipants; ++index) {
        const auto status = static_cast<std::uint8_t>(0x90 | index);
        sent.emplace(std::pair{index, round}, session.send(index, {status, static_cast<std::uint8_t>(round), 0x64}));
      }
    });
    std::map<std::pair<int, int>, Clock::time_point> arrived;
    for (const auto& event : session.probe.received()) {
      arrived.emplace(std::pair{event.bytes[0] & 0x0f, static_cast<int>(event.bytes[1])}, event.at);
    }
    for (const auto& [message, left] : sent) {
      const auto found = arrived.find(message);
      if (found == arrived.end()) {
        ++lost;
      } else {
        latencies.push_back(milliseconds(found->second - left));
      }
    }
  }
  expectLatency(state, "UDP in -> JACK out, 16 participants at 30/s", latencies, lost, session.probe);
}

// Until a first message reaches every peer: a connection takes effect in JACK's graph a moment
// after jack_connect returns. What the rounds lose after this counts.
void awaitEveryPeer(JoinedSession& session) {
  session.probe.send({0xb0, 0x42, 0x7f});
  for (const auto& peer : session.peers) {
    require(!peer->waitForReceived(1, 5s).empty(), "the probe's connection to " + peer->name() + " carries nothing");
  }
}

// The probe's output reaches every participant's input port: each peer gets every round.
void BM_JackToUdpBusy(benchmark::State& state) {
  JoinedSession session(Wiring::toPeer, busyParticipants);
  awaitEveryPeer(session);
  std::vector<double> latencies;
  int lost = 0;
  for (auto _ : state) {
    paced([&](int round) { session.probe.send({0xb0, 0x41, static_cast<std::uint8_t>(round)}); });
    const auto rounds = [](const auto& messages) {
      std::map<int, Clock::time_point> byRound; // the first message carries no round
      for (const auto& message : messages) {
        if (message.bytes.size() == 3 && message.bytes[1] == 0x41) {
          byRound.emplace(message.bytes[2], message.at);
        }
      }
      return byRound;
    };
    const auto sent = rounds(session.probe.sent());
    for (const auto& peer : session.peers) {
      const auto arrived = rounds(peer->received());
      for (int round = 0; round < busyRounds; ++round) {
        const auto found = arrived.find(round);
        const auto left = sent.find(round);
        if (found == arrived.end() || left == sent.end()) {
          ++lost;
        } else {
          latencies.push_back(milliseconds(found->second - left->second));
        }
      }
    }
  }
  expectLatency(state, "JACK in -> UDP out, 16 participants at 30/s", latencies, lost, session.probe);
}

BENCHMARK(BM_JackToUdp)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UdpToJack)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UdpToJackReordered)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Join)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rejoin)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RejoinWeInvite)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JackToUdpBusy)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UdpToJackBusy)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleCpu)->Arg(1)->Arg(4)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
