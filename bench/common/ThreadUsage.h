#pragma once
// What the wake-up benchmarks count, per thread, from /proc: a wake-up is a voluntary context
// switch (the thread slept and something woke it); involuntary ones are preemptions by the
// rest of a shared machine. And a bare JACK client, the baseline: what JACK's own cycle costs
// a client of a process.
#include <jack/jack.h>

#include <set>
#include <string>
#include <sys/types.h>

namespace bench {

struct ThreadUsage {
  double switches = 0;    // voluntary context switches: wake-ups
  double preemptions = 0; // involuntary ones
  double cpuSeconds = 0;  // time on a CPU
  ThreadUsage operator-(const ThreadUsage& other) const;
  ThreadUsage operator+(const ThreadUsage& other) const;
  ThreadUsage per(double seconds) const;
};

// The thread ids of process `pid` (this process when 0).
std::set<std::string> threadIds(pid_t pid = 0);
// Summed over `threads` of process `pid` (this process when 0); a thread that has ended
// counts nothing more.
ThreadUsage usageOf(const std::set<std::string>& threads, pid_t pid = 0);

// A client of this process whose cycle does nothing, on the server JACK_DEFAULT_SERVER names.
class BareJackClient {
public:
  BareJackClient(); // throws std::runtime_error when the server does not answer
  ~BareJackClient();
  BareJackClient(const BareJackClient&) = delete;
  BareJackClient& operator=(const BareJackClient&) = delete;
  // The threads libjack started for it.
  const std::set<std::string>& threads() const { return threads_; }

private:
  jack_client_t* client_ = nullptr;
  std::set<std::string> threads_;
};

} // namespace bench
