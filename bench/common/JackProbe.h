#pragma once
// A JACK destination of this process that notes when events arrive, for the latency
// benchmarks: its process callback stamps the first event after each expect().
#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

namespace bench {

class JackProbe {
public:
  using Clock = std::chrono::steady_clock;

  // A client `name` with one MIDI input, active, on the server JACK_DEFAULT_SERVER names.
  explicit JackProbe(const std::string& name);
  ~JackProbe();
  JackProbe(const JackProbe&) = delete;
  JackProbe& operator=(const JackProbe&) = delete;

  const std::string& name() const { return name_; }
  void expect() { arrival_.store(0); }
  // The arrival time of the first event since expect(), or none when it did not come.
  std::optional<Clock::time_point> wait(Clock::time_point deadline) const;

private:
  static int process(jack_nframes_t frames, void* self);

  std::string name_;
  jack_client_t* client_ = nullptr;
  jack_port_t* port_ = nullptr;
  std::atomic<Clock::rep> arrival_{0};
};

} // namespace bench
