// skrivo-netmidi as a user sees it: a tablet (here the npm package rtpmidi, on loopback) in a
// session with the service, a JACK client of ours (the probe) on the participant's ports.
//  - JACK in -> UDP out: from the cycle in which the probe's event left to the peer having it;
//  - UDP in -> JACK out: from the peer's send to the cycle in which the probe has it;
//    both p99 against one JACK period + 0.5 ms;
//  - join: the peer's invitation answered and the participant's JACK client up, within 50 ms;
//  - rejoin after the peer restarted (new process, new SSRC, same port), within 1 s, both when
//    the peer invites and when the service does (it notices from the clock sync);
//  - CPU of the service with one idle participant (utime + stime over 10 s), at most 2 ms/s.
#include "JackMidiProbe.h"
#include "NetmidiService.h"
#include "PrivateJackServer.h"
#include "RtpMidiPeer.h"

#include "bench/common/Targets.h"

#include <benchmark/benchmark.h>

#include <algorithm>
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
constexpr double idleCpuBudgetMsPerS = 2;
constexpr int latencySamples = 200;
constexpr int joinTrials = 5;
constexpr auto idleWindow = 10s;
constexpr auto arrivalTimeout = 2s;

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
enum class Wiring { toPeer, fromPeer, none };

// The service, the probe and a peer that has joined (it invited) and finished its clock sync.
struct JoinedSession {
  testservices::PrivateJackServer jack;
  testservices::JackMidiProbe probe{"probe"};
  testservices::NetmidiService service{SKRIVO_NETMIDI_BINARY, {"--name", "Host"}};
  std::unique_ptr<RtpMidiPeer> peer = std::make_unique<RtpMidiPeer>("Tablet");

  explicit JoinedSession(Wiring wiring) {
    peer->invite(service.port());
    require(peer->waitFor("synced", 15s).has_value(), "the peer did not join: " + peer->transcript());
    require(probe.waitForPort("Tablet:out") && probe.waitForPort("Tablet:in"),
            "no JACK client for the peer: " + service.log());
    if (wiring == Wiring::toPeer) {
      require(probe.connect(probe.outPort(), "Tablet:in"), "cannot connect to Tablet:in");
    } else if (wiring == Wiring::fromPeer) {
      require(probe.connect("Tablet:out", probe.inPort()), "cannot connect Tablet:out");
    }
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

void expectLatency(benchmark::State& state, const std::string& figure, const std::vector<double>& latencies,
                   int lost) {
  const double p99 = percentile(latencies, 0.99);
  state.counters["p50_ms"] = percentile(latencies, 0.5);
  state.counters["p99_ms"] = p99;
  state.counters["max_ms"] = percentile(latencies, 1.0);
  state.counters["lost"] = lost;
  bench::expect(figure + " p99 vs one period + 0.5 ms", p99, latencyBudgetMs, p99 / latencyBudgetMs,
                bench::Bound::atMost, 1.0, "ms");
  bench::expect(figure + ": messages lost", lost, 0, lost, bench::Bound::atMost, 0.0);
}

// `sample(index)` sends one message and gives its latency in ms, or nothing when it was lost.
template <typename Sample> void measureLatency(benchmark::State& state, const std::string& figure, Sample sample) {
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
  expectLatency(state, figure, latencies, lost);
}

void BM_JackToUdp(benchmark::State& state) {
  JoinedSession session(Wiring::toPeer);
  measureLatency(state, "JACK in -> UDP out", [&](int index) -> std::optional<double> {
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
  JoinedSession session(Wiring::fromPeer);
  measureLatency(state, "UDP in -> JACK out", [&](int index) -> std::optional<double> {
    const auto before = session.probe.received().size();
    session.peer->send({0x90, 0x3c, static_cast<std::uint8_t>(1 + index % 127)});
    const auto arrived = session.probe.waitForReceived(before + 1, arrivalTimeout);
    const auto sent = session.peer->sendTimes();
    if (arrived.size() <= before || sent.empty()) {
      return std::nullopt;
    }
    return milliseconds(arrived.back().at - sent.back());
  });
}

// From the peer's first invitation to both: the service's answer arrived ("connected") and the
// participant's JACK port exists (polled every millisecond).
double joinMs(RtpMidiPeer& peer, std::uint16_t servicePort, const testservices::JackMidiProbe& probe) {
  peer.invite(servicePort);
  require(probe.waitForPort(peer.name() + ":out", 10s), "no JACK client for " + peer.name());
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
  bench::expect("join: invitation answered and JACK client up (worst of 5) vs 50 ms", worst, joinBudgetMs,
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

// utime + stime of a process, in seconds.
double cpuSeconds(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The command name (field 2) may hold spaces: count the fields after its closing ')'.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0;
  unsigned long long stime = 0;
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index == 14) {
      utime = std::stoull(field);
    } else if (index == 15) {
      stime = std::stoull(field);
    }
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// CPU per second of wall time of the processes over the same window.
std::vector<double> cpuMsPerSecond(const std::vector<pid_t>& pids) {
  std::vector<double> before;
  for (const auto pid : pids) {
    before.push_back(cpuSeconds(pid));
  }
  const auto start = Clock::now();
  std::this_thread::sleep_for(idleWindow);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> used;
  for (std::size_t index = 0; index < pids.size(); ++index) {
    used.push_back((cpuSeconds(pids[index]) - before[index]) * 1000.0 / seconds);
  }
  return used;
}

// Beside the target, the same window of a bare JACK client on the same server (jack_midi_dump,
// idle too): what any client costs JACK's cycles here, as a reference.
void BM_IdleCpu(benchmark::State& state) {
  JoinedSession session(Wiring::none);
  const int nullFd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  testservices::ChildProcess bareClient({"jack_midi_dump", "bare-client"}, nullFd);
  close(nullFd);
  require(session.probe.waitForPort("bare-client:input"), "jack_midi_dump did not start");
  std::vector<double> used{0, 0};
  for (auto _ : state) {
    used = cpuMsPerSecond({session.service.pid(), bareClient.pid()});
  }
  state.counters["service_ms_per_s"] = used[0];
  state.counters["bare_client_ms_per_s"] = used[1];
  bench::expect("service CPU with one idle participant vs 2 ms/s", used[0], idleCpuBudgetMsPerS,
                used[0] / idleCpuBudgetMsPerS, bench::Bound::atMost, 1.0, "ms/s");
  bench::expect("service CPU with one idle participant vs a bare JACK client", used[0], used[1],
                used[1] > 0 ? used[0] / used[1] : 0, bench::Bound::atMost, 1.0, "ms/s");
}

BENCHMARK(BM_JackToUdp)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UdpToJack)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Join)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rejoin)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RejoinWeInvite)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleCpu)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
