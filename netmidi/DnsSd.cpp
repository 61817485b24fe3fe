#include "netmidi/DnsSd.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

namespace netmidi {

constexpr const char* serviceType = "_apple-midi._udp";

// Touched only on Avahi's thread once the poll runs (and by the destructor
// after it has stopped).
struct DnsSdAdvertiser::State {
  Log& log;
  std::uint16_t port;
  char* name = nullptr;
  AvahiThreadedPoll* poll = nullptr;
  AvahiClient* client = nullptr;
  AvahiEntryGroup* group = nullptr;
  bool wasRunning = false;
  bool reportedAbsent = false;

  State(Log& l, std::uint16_t p, const std::string& n) : log(l), port(p), name(avahi_strdup(n.c_str())) {}

  void advertise(AvahiClient* c) {
    if (group == nullptr) {
      group = avahi_entry_group_new(c, &State::groupChanged, this);
    }
    if (group == nullptr) {
      log.error(std::string("dns-sd: cannot advertise: ") + avahi_strerror(avahi_client_errno(c)));
      return;
    }
    if (!avahi_entry_group_is_empty(group)) {
      return;
    }
    int error = avahi_entry_group_add_service(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags{}, name,
                                              serviceType, nullptr, nullptr, port, nullptr);
    if (error == AVAHI_ERR_COLLISION) {
      renameAfterCollision(c);
      return;
    }
    if (error == 0) {
      error = avahi_entry_group_commit(group);
    }
    if (error != 0) {
      log.error(std::string("dns-sd: cannot advertise: ") + avahi_strerror(error));
    }
  }

  void renameAfterCollision(AvahiClient* c) {
    char* next = avahi_alternative_service_name(name);
    avahi_free(name);
    name = next;
    log.info("dns-sd: name collision, now advertising " + quoted(name));
    if (group != nullptr) {
      avahi_entry_group_reset(group);
    }
    advertise(c);
  }

  static void groupChanged(AvahiEntryGroup* g, AvahiEntryGroupState groupState, void* self) {
    auto& state = *static_cast<State*>(self);
    if (groupState == AVAHI_ENTRY_GROUP_ESTABLISHED) {
      state.log.info("dns-sd: advertised " + quoted(state.name) + " as " + serviceType + " on port " +
                     std::to_string(state.port));
    } else if (groupState == AVAHI_ENTRY_GROUP_COLLISION) {
      state.renameAfterCollision(avahi_entry_group_get_client(g));
    }
  }

  static void clientChanged(AvahiClient* c, AvahiClientState clientState, void* self) {
    auto& state = *static_cast<State*>(self);
    switch (clientState) {
    case AVAHI_CLIENT_S_RUNNING:
      state.wasRunning = true;
      state.reportedAbsent = false;
      state.advertise(c);
      break;
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
      // The host name changes: publish again once it is settled.
      if (state.group != nullptr) {
        avahi_entry_group_reset(state.group);
      }
      break;
    case AVAHI_CLIENT_CONNECTING:
      state.forgetGroup();
      state.reportAbsent("not running");
      break;
    case AVAHI_CLIENT_FAILURE:
      state.forgetGroup();
      if (avahi_client_errno(c) == AVAHI_ERR_DISCONNECTED) {
        state.reportAbsent("gone");
        state.reconnect(c);
      } else {
        state.log.info(std::string("dns-sd: no Avahi daemon (") + avahi_strerror(avahi_client_errno(c)) +
                       "); reachable by address only");
      }
      break;
    }
  }

  void forgetGroup() {
    if (group != nullptr) {
      avahi_entry_group_free(group);
      group = nullptr;
    }
  }

  // One line each time the daemon goes missing, however Avahi tells it.
  void reportAbsent(const char* why) {
    if (reportedAbsent) {
      return;
    }
    reportedAbsent = true;
    log.info(wasRunning ? "dns-sd: daemon gone; advertising again when it returns"
                        : std::string("dns-sd: no Avahi daemon (") + why + "); reachable by address only");
  }

  // The daemon went away: a new client waits for it (NO_FAIL) and advertises
  // again once it is back.
  void reconnect(AvahiClient* old) {
    avahi_client_free(old);
    int error = 0;
    client = avahi_client_new(avahi_threaded_poll_get(poll), AVAHI_CLIENT_NO_FAIL, &State::clientChanged, this, &error);
    if (client == nullptr) {
      log.error(std::string("dns-sd: cannot wait for the Avahi daemon: ") + avahi_strerror(error));
    }
  }
};

DnsSdAdvertiser::DnsSdAdvertiser(std::string name, std::uint16_t port, Log& log)
    : state_(std::make_unique<State>(log, port, name)) {
  state_->poll = avahi_threaded_poll_new();
  if (state_->poll == nullptr) {
    log.error("dns-sd: cannot start Avahi's event loop; reachable by address only");
    return;
  }
  int error = 0;
  // NO_FAIL: wait for a daemon that is not there yet, and come back after it restarts.
  state_->client = avahi_client_new(avahi_threaded_poll_get(state_->poll), AVAHI_CLIENT_NO_FAIL, &State::clientChanged,
                                    state_.get(), &error);
  if (state_->client == nullptr) {
    log.info(std::string("dns-sd: no Avahi daemon (") + avahi_strerror(error) + "); reachable by address only");
    return;
  }
  avahi_threaded_poll_start(state_->poll);
}

DnsSdAdvertiser::~DnsSdAdvertiser() {
  if (state_->poll != nullptr) {
    avahi_threaded_poll_stop(state_->poll);
  }
  if (state_->client != nullptr) {
    avahi_client_free(state_->client); // frees the entry group with it
  }
  if (state_->poll != nullptr) {
    avahi_threaded_poll_free(state_->poll);
  }
  avahi_free(state_->name);
}

} // namespace netmidi
