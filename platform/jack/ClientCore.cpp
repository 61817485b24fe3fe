#include "platform/jack/ClientCore.h"

#include "platform/jack/Opening.h"

#include <dlfcn.h>

#include <vector>

namespace platform::jack {
namespace {

// A client left to a server that stopped answering keeps its callbacks registered in
// libjack, so the code they point at stays loaded for the rest of the process.
void keepThisModuleLoaded() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&keepThisModuleLoaded), &info) != 0 && info.dli_fname != nullptr) {
    dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
  }
}

} // namespace

ClientCore::Opened ClientCore::open(const std::string& name, Events& events, Watch watch) {
  const OpenedJackClient opened = openJackClient(name);
  if (opened.client == nullptr) {
    return {nullptr, opened.status};
  }
  std::unique_ptr<ClientCore> core(new ClientCore(opened.client, events));
  const midi::Status activated = core->activate(watch);
  if (activated != midi::status::ok) {
    return {nullptr, activated};
  }
  return {std::move(core), midi::status::ok};
}

ClientCore::ClientCore(jack_client_t* client, Events& events) : client_(client), events_(events) {}

ClientCore::~ClientCore() {
  if (!abandoned()) {
    close();
  }
}

// Callbacks must all be set before activation.
midi::Status ClientCore::activate(Watch watch) {
  jack_set_process_callback(client_, process, this);
  jack_set_xrun_callback(client_, xrun, this);
  if (watch == Watch::ports) {
    jack_set_port_registration_callback(client_, [](jack_port_id_t, int, void* self) { portChanged(self); }, this);
    jack_set_port_rename_callback(
        client_, [](jack_port_id_t, const char*, const char*, void* self) { portChanged(self); }, this);
  }
  // PipeWire's JACK calls only the plain shutdown callback, jackd2 both: either one will do.
  jack_on_shutdown(client_, shutdown, this);
  jack_on_info_shutdown(client_, [](jack_status_t, const char*, void* self) { shutdown(self); }, this);
  active_.store(true, std::memory_order_release);
  if (jack_activate(client_) != 0) {
    active_.store(false, std::memory_order_release);
    return midi::status::serverUnavailable;
  }
  return midi::status::ok;
}

int ClientCore::process(jack_nframes_t frames, void* self) {
  auto& core = *static_cast<ClientCore*>(self);
  if (core.abandoned_.load(std::memory_order_acquire)) {
    return 0;
  }
  if (core.active_.load(std::memory_order_acquire)) {
    core.events_.runCycle(core.client_, frames);
  }
  // Lets our threads see everything this cycle did, and that the server still calls us.
  core.cycles_.cycleEnded();
  return 0;
}

int ClientCore::xrun(void* self) {
  static_cast<ClientCore*>(self)->xruns_.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

void ClientCore::shutdown(void* self) {
  auto& core = *static_cast<ClientCore*>(self);
  if (core.abandoned_.load(std::memory_order_acquire)) {
    return;
  }
  if (!core.serverGone_.exchange(true, std::memory_order_acq_rel)) {
    core.events_.serverWentAway();
  }
}

void ClientCore::portChanged(void* self) {
  auto& core = *static_cast<ClientCore*>(self);
  if (!core.abandoned_.load(std::memory_order_acquire)) {
    core.events_.portsChanged();
  }
}

bool ClientCore::running() const {
  return active_.load(std::memory_order_acquire) && !serverGone();
}

bool ClientCore::awaitIdle(const std::function<bool()>& busy) const {
  return cycles_.awaitIdle(busy, [this] { return running(); }) != realtime::CycleCounter::Waited::serverSilent;
}

void ClientCore::deactivate() {
  withClient(0, [](jack_client_t* client) { return jack_deactivate(client); });
  active_.store(false, std::memory_order_release);
  // Pairs with the release of the last cycle, so TSan sees the real-time side end here.
  cycles_.ended();
}

void ClientCore::closeEarly() {
  std::lock_guard lock(clientMutex_);
  if (!closed_) {
    closed_ = true;
    active_.store(false, std::memory_order_release);
    jack_client_close(client_);
  }
}

void ClientCore::abandon() {
  keepThisModuleLoaded();
  abandoned_.store(true, std::memory_order_release);
  active_.store(false, std::memory_order_release);
  std::lock_guard lock(clientMutex_);
  closed_ = true;
}

void ClientCore::leaveBehind(std::unique_ptr<ClientCore> core) {
  static std::mutex mutex;
  static auto* kept = new std::vector<ClientCore*>(); // never freed: callbacks may come at exit
  std::lock_guard lock(mutex);
  kept->push_back(core.release());
}

midi::Status ClientCore::close() {
  std::lock_guard lock(clientMutex_);
  if (closed_) {
    return midi::status::ok;
  }
  closed_ = true;
  active_.store(false, std::memory_order_release);
  const int result = jack_client_close(client_);
  return result == 0 || serverGone() ? midi::status::ok : midi::status::closeFailed;
}

} // namespace platform::jack
