#include "netmidi/JackEndpoint.h"

#include "platform/jack/RecordRing.h"

#include <jack/jack.h>
#include <jack/metadata.h>
#include <jack/midiport.h>

#include <array>
#include <atomic>

namespace netmidi {
namespace {

// Room for a few seconds of timecodes and commands in each direction.
constexpr std::size_t ringBytes = 64 * 1024;
constexpr std::size_t maxEventBytes = 1024;

void quiet(const char*) {}

class JackEndpoint : public Endpoint {
public:
  JackEndpoint(jack_client_t* client, std::function<void()> wake)
      : client_(client), wake_(std::move(wake)), toNetwork_(ringBytes), toJack_(ringBytes) {}

  ~JackEndpoint() override { jack_client_close(client_); }

  bool start(const std::string& sessionName, std::string& why) {
    out_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    in_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (out_ == nullptr || in_ == nullptr) {
      why = "could not register its ports";
      return false;
    }
    jack_set_process_callback(client_, &JackEndpoint::process, this);
    jack_on_info_shutdown(client_, &JackEndpoint::shutdown, this);
    if (jack_activate(client_) != 0) {
      why = "could not activate the client";
      return false;
    }
    for (jack_port_t* port : {out_, in_}) {
      jack_set_property(client_, jack_port_uuid(port), sessionPropertyKey, sessionName.c_str(), "text/plain");
    }
    return true;
  }

  void deliver(const std::vector<Bytes>& commands) override {
    for (const Bytes& command : commands) {
      toJack_.push(command); // a full ring drops the message: the journal repairs state later
    }
  }

  void collect(std::vector<Bytes>& out) override {
    std::array<std::uint8_t, maxEventBytes> buffer{};
    while (toNetwork_.peekSize()) {
      const std::size_t size = toNetwork_.pop(buffer);
      out.emplace_back(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size));
    }
  }

  bool live() const override { return !serverGone_.load(std::memory_order_relaxed); }

  std::string description() const override {
    return std::string("as JACK client ") + quoted(jack_get_client_name(client_));
  }

private:
  // JACK's thread, as the server goes: a flag and nothing else.
  static void shutdown(jack_status_t, const char*, void* self) {
    static_cast<JackEndpoint*>(self)->serverGone_.store(true, std::memory_order_relaxed);
  }

  // JACK's real-time thread: ring buffers and the wake-up only.
  static int process(jack_nframes_t frames, void* self) {
    auto& endpoint = *static_cast<JackEndpoint*>(self);
    void* input = jack_port_get_buffer(endpoint.in_, frames);
    const std::uint32_t count = jack_midi_get_event_count(input);
    bool pushed = false;
    for (std::uint32_t i = 0; i < count; ++i) {
      jack_midi_event_t event;
      if (jack_midi_event_get(&event, input, i) == 0 && event.size <= maxEventBytes) {
        pushed = endpoint.toNetwork_.push({event.buffer, event.size}) || pushed;
      }
    }
    if (pushed) {
      endpoint.wake_();
    }
    void* output = jack_port_get_buffer(endpoint.out_, frames);
    jack_midi_clear_buffer(output);
    while (const std::optional<std::size_t> size = endpoint.toJack_.peekSize()) {
      jack_midi_data_t* slot = jack_midi_event_reserve(output, 0, *size);
      if (slot == nullptr) {
        break; // the port's buffer is full: the rest goes next cycle
      }
      endpoint.toJack_.pop({slot, *size});
    }
    return 0;
  }

  jack_client_t* client_;
  std::function<void()> wake_;
  jack_port_t* out_ = nullptr;
  jack_port_t* in_ = nullptr;
  platform::midi::RecordRing toNetwork_;
  platform::midi::RecordRing toJack_;
  std::atomic<bool> serverGone_{false};
};

// MIDI goes nowhere while no JACK server runs.
class NoEndpoint : public Endpoint {
public:
  explicit NoEndpoint(std::string why) : why_(std::move(why)) {}
  void deliver(const std::vector<Bytes>&) override {}
  void collect(std::vector<Bytes>&) override {}
  std::string description() const override { return "(no JACK client: " + why_ + ")"; }
  bool live() const override { return false; }

private:
  std::string why_;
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

JackEndpointFactory::JackEndpointFactory(std::string sessionName, Log& log)
    : sessionName_(std::move(sessionName)), log_(log) {
  jack_set_error_function(quiet);
  jack_set_info_function(quiet);
}

std::unique_ptr<Endpoint> JackEndpointFactory::open(const std::string& participantName, std::function<void()> wake) {
  // Room for JACK's "-01" suffix on a clash.
  const std::size_t limit = static_cast<std::size_t>(jack_client_name_size()) - 1 - 4;
  const std::string name = jackClientName(participantName, limit);
  jack_status_t status{};
  jack_client_t* client = jack_client_open(name.c_str(), JackNoStartServer, &status);
  if (client == nullptr) {
    return std::make_unique<NoEndpoint>((status & JackServerFailed) != 0 ? "no JACK server running"
                                                                          : "JACK refused the client");
  }
  auto endpoint = std::make_unique<JackEndpoint>(client, std::move(wake));
  std::string why;
  if (!endpoint->start(sessionName_, why)) {
    return std::make_unique<NoEndpoint>(why);
  }
  return endpoint;
}

} // namespace netmidi
