/*
 * Plays a MIDI service in memory, with endpoints and clients kept in tables under one mutex. A
 * test adds or removes endpoints, emits packets or stops the server, and the clients' callbacks
 * run on worker threads while the test waits, so their effects are there when the call returns. In
 * the other direction, a client's send goes through its outbound queue to deliver, which records
 * the lists at the destinations. Callbacks run with the mutex released, so they may call back into
 * the service. A status set with fail is returned in place of the call's usual effect.
 */
#include "MidiTestDouble.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <thread>

namespace skrivotest {

using namespace platform::midi;

namespace {

// One thread that runs handed-over tasks in order while the handing thread waits.
class SerialWorker {
public:
  SerialWorker() : thread_([this] { run(); }) {}
  ~SerialWorker() { stop(); }
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  // Returns once `task` has run, or at once without running it when stopped.
  void runAndWait(std::function<void()> task) {
    std::promise<void> done;
    // Taken before the promise moves into the queue.
    auto finished = done.get_future();
    {
      std::lock_guard lock(mutex_);
      if (stopping_) {
        return;
      }
      tasks_.push_back({std::move(task), std::move(done)});
    }
    wake_.notify_one();
    // Waits with the mutex released, since the worker needs it to take the task.
    finished.wait();
  }

  // Tasks not yet started are dropped; a running one is waited for.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) {
      thread_.join();
    }
  }

private:
  struct Task {
    std::function<void()> run;
    std::promise<void> done;
  };

  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      // Looked at before the queue, so a stop wins over waiting tasks. Their promises are still
      // fulfilled, or the threads in runAndWait would never return.
      if (stopping_) {
        for (auto& task : tasks_) {
          task.done.set_value();
        }
        tasks_.clear();
        return;
      }
      Task task = std::move(tasks_.front());
      tasks_.pop_front();
      // Released while the task runs, so that other threads can queue tasks or ask for a stop
      // meanwhile.
      lock.unlock();
      task.run();
      task.done.set_value();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  bool stopping_ = false;
  // Declared last: the thread starts in the constructor and at once uses the members above, which
  // must exist by then.
  std::thread thread_;
};

} // namespace

struct TestMidiService::ClientState {
  std::string name;
  ClientCallbacks callbacks;
  // Notifications and received packets have a worker each, so one kind does not queue behind the
  // other.
  SerialWorker notifier;
  SerialWorker receiver;
  // Guarded by the service's mutex.
  std::vector<std::string> ports;
  std::string outputPort;
  std::string inputPort;
  std::map<std::string, std::string> prettyNames;
  PacketListQueue outbound{32};
  bool output = false;
  bool input = false;
  bool serverGone = false; // its server went away, even if another runs now
  // The sources whose packets reach this client; emit passes over it for the others.
  std::set<EndpointRef> connected;
};

// The client handed to the code under test. It keeps the service alive, and shares its state with
// the service's client list, through which emit and tellClients find its callbacks.
class TestClient final : public Client {
public:
  TestClient(std::shared_ptr<TestMidiService> service,
             std::shared_ptr<TestMidiService::ClientState> state)
      : service_(std::move(service)), state_(std::move(state)) {}
  ~TestClient() override {
    // The workers stop first, so no callback is running once the client is off the list. After a
    // dispose both steps find nothing left to do.
    stopCallbacks();
    forget();
  }

  Status createOutputPort(const std::string& name) override {
    return createPort(TestMidiService::Call::createOutputPort, name, &TestMidiService::ClientState::output);
  }
  Status createInputPort(const std::string& name) override {
    return createPort(TestMidiService::Call::createInputPort, name, &TestMidiService::ClientState::input);
  }
  Status setPrettyName(OwnPort port, const std::string& prettyName) override {
    std::lock_guard lock(service_->mutex_);
    if (!(port == OwnPort::output ? state_->output : state_->input)) {
      return status::invalidPort;
    }
    // Keyed by the full port name, such as "client:port", which createPort stored.
    state_->prettyNames[port == OwnPort::output ? state_->outputPort : state_->inputPort] = prettyName;
    return status::ok;
  }
  std::vector<EndpointRef> sources() const override { return endpoints(true); }
  std::vector<EndpointRef> destinations() const override { return endpoints(false); }

  std::optional<EndpointProperties> properties(EndpointRef endpoint) const override {
    std::lock_guard lock(service_->mutex_);
    const auto found = service_->endpoints_.find(endpoint);
    // An endpoint can be listed by sources and still have no properties, as the ones from
    // addNamelessSource do.
    if (found == service_->endpoints_.end() || !found->second.readable) {
      return std::nullopt;
    }
    return EndpointProperties{found->second.name, found->second.prettyName, found->second.networkSession};
  }

  Status connectSource(EndpointRef source) override {
    return changeConnection(TestMidiService::Call::connectSource, source, true);
  }
  Status disconnectSource(EndpointRef source) override {
    return changeConnection(TestMidiService::Call::disconnectSource, source, false);
  }

  // Delivered at once, unless the output is stalled; the failures are those of the
  // destinations at the time of the send, as the real service reports them.
  std::vector<DeliveryFailure> send(PacketListView packets) override {
    std::lock_guard lock(service_->mutex_);
    if (state_->serverGone) {
      return {};
    }
    // Endpoint 0 stands for no particular destination here: the send as a whole failed. References
    // given out by the service come from nextRef_.
    if (!state_->output) {
      return {{0, status::invalidPort}};
    }
    if (!state_->outbound.push(packets.packed())) {
      return {{0, status::messageTooLong}};
    }
    // While stalled, the list stays in the outbound queue until resumeOutput; the failures below
    // are reported all the same.
    if (!service_->stalled_) {
      service_->deliver(*state_);
    }
    std::vector<DeliveryFailure> failures;
    for (const auto& [ref, endpoint] : service_->endpoints_) {
      if (!endpoint.source && endpoint.deliveryFailure != status::ok) {
        failures.push_back({ref, endpoint.deliveryFailure});
      }
    }
    return failures;
  }
  std::uint64_t droppedLists() const override { return state_->outbound.dropped(); }

  void stopCallbacks() override {
    state_->notifier.stop();
    state_->receiver.stop();
  }

  Status disposeOutputPort() override {
    return disposePort(TestMidiService::Call::disposeOutputPort, &TestMidiService::ClientState::output);
  }
  Status disposeInputPort() override {
    return disposePort(TestMidiService::Call::disposeInputPort, &TestMidiService::ClientState::input);
  }

  Status dispose() override {
    stopCallbacks();
    // On a set failure the client stays in the service's list, though its callbacks have stopped;
    // the destructor still removes it.
    if (const Status failed = service_->failure(TestMidiService::Call::disposeClient)) {
      return failed;
    }
    forget();
    return status::ok;
  }

private:
  using PortFlag = bool TestMidiService::ClientState::*;

  Status createPort(TestMidiService::Call call, const std::string& name, PortFlag flag) {
    // Must come before the lock: failure takes the same mutex, which is not recursive.
    if (const Status failed = service_->failure(call)) {
      return failed;
    }
    std::lock_guard lock(service_->mutex_);
    (*state_).*flag = true;
    // The name stays here after the port is disposed of, so portNames lists it until the client
    // itself is forgotten.
    state_->ports.push_back(state_->name + ":" + name);
    (flag == &TestMidiService::ClientState::output ? state_->outputPort : state_->inputPort) = state_->ports.back();
    return status::ok;
  }

  Status disposePort(TestMidiService::Call call, PortFlag flag) {
    // Disposing of either port ends all callbacks of the client, even when a set failure then
    // leaves the port in place, because the workers do not start again.
    stopCallbacks();
    if (const Status failed = service_->failure(call)) {
      return failed;
    }
    std::lock_guard lock(service_->mutex_);
    (*state_).*flag = false;
    if (flag == &TestMidiService::ClientState::input) {
      state_->connected.clear();
    }
    return status::ok;
  }

  std::vector<EndpointRef> endpoints(bool sources) const {
    std::lock_guard lock(service_->mutex_);
    std::vector<EndpointRef> found;
    for (const auto& [ref, endpoint] : service_->endpoints_) {
      // A client whose server went away sees no endpoints, also after startServer.
      if (endpoint.source == sources && !state_->serverGone) {
        found.push_back(ref);
      }
    }
    return found;
  }

  Status changeConnection(TestMidiService::Call call, EndpointRef source, bool connect) {
    if (const Status failed = service_->failure(call)) {
      return failed;
    }
    std::lock_guard lock(service_->mutex_);
    if (!state_->input) {
      return status::invalidPort;
    }
    const auto found = service_->endpoints_.find(source);
    if (found == service_->endpoints_.end() || !found->second.source) {
      return status::unknownEndpoint;
    }
    if (connect) {
      // A set, so connecting a source twice leaves one connection, and disconnecting one that is
      // not connected still gives ok.
      state_->connected.insert(source);
    } else {
      state_->connected.erase(source);
    }
    return status::ok;
  }

  void forget() {
    std::lock_guard lock(service_->mutex_);
    std::erase(service_->clients_, state_);
  }

  std::shared_ptr<TestMidiService> service_;
  std::shared_ptr<TestMidiService::ClientState> state_;
};

void TestMidiService::fail(Call call, Status status) {
  std::lock_guard lock(mutex_);
  // Stays in force for each later call of that kind; setting status::ok lifts it.
  failures_[call] = status;
}

Status TestMidiService::failure(Call call) const {
  std::lock_guard lock(mutex_);
  const auto found = failures_.find(call);
  return found == failures_.end() ? status::ok : found->second;
}

// The caller must hold the mutex. Each list goes to every destination without a delivery failure,
// and a size of 0 from pop ends the loop.
void TestMidiService::deliver(ClientState& client) {
  std::uint8_t packed[PacketListQueue::slotBytes];
  while (const std::size_t size = client.outbound.pop(packed)) {
    const auto list = PacketList::fromPacked({packed, size});
    for (auto& [ref, endpoint] : endpoints_) {
      if (!endpoint.source && endpoint.deliveryFailure == status::ok) {
        endpoint.received.push_back(list);
      }
    }
  }
}

void TestMidiService::stallOutput() {
  std::lock_guard lock(mutex_);
  stalled_ = true;
}

void TestMidiService::resumeOutput() {
  std::lock_guard lock(mutex_);
  stalled_ = false;
  // Empties the backlog of one client after the other, so lists from different clients may arrive
  // in another order than they were sent. A client forgotten during the stall is no longer here,
  // and its backlog is not delivered.
  for (const auto& client : clients_) {
    deliver(*client);
  }
}

std::map<std::string, std::string> TestMidiService::portPrettyNames() const {
  std::lock_guard lock(mutex_);
  std::map<std::string, std::string> names;
  for (const auto& client : clients_) {
    // insert keeps an entry that is already there, so for equal port names the client opened first
    // wins.
    names.insert(client->prettyNames.begin(), client->prettyNames.end());
  }
  return names;
}

void TestMidiService::failDelivery(EndpointRef destination, Status status) {
  std::lock_guard lock(mutex_);
  // Throws std::out_of_range for a reference that is not in the table.
  endpoints_.at(destination).deliveryFailure = status;
}

EndpointRef TestMidiService::add(EndpointState endpoint) {
  // Read before the endpoint is moved into the table.
  const bool source = endpoint.source;
  EndpointRef ref = 0;
  {
    std::lock_guard lock(mutex_);
    ref = nextRef_++;
    endpoints_.emplace(ref, std::move(endpoint));
  }
  // Sent after the endpoint is in the table, so a callback can look it up, and after the lock is
  // released, because that lookup takes it.
  tellClients({source ? Notification::Change::sourceAdded : Notification::Change::destinationAdded, ref});
  return ref;
}

EndpointRef TestMidiService::addSource(const std::string& name, bool networkSession,
                                       const std::string& prettyName) {
  EndpointState endpoint;
  endpoint.name = name;
  endpoint.prettyName = prettyName;
  endpoint.source = true;
  endpoint.networkSession = networkSession;
  return add(std::move(endpoint));
}

EndpointRef TestMidiService::addDestination(const std::string& name, bool networkSession) {
  EndpointState endpoint;
  endpoint.name = name;
  endpoint.networkSession = networkSession;
  return add(std::move(endpoint));
}

EndpointRef TestMidiService::addNamelessSource() {
  EndpointState endpoint;
  endpoint.source = true;
  endpoint.readable = false;
  return add(std::move(endpoint));
}

void TestMidiService::remove(EndpointRef endpoint) {
  bool source = false;
  {
    std::lock_guard lock(mutex_);
    source = endpoints_.at(endpoint).source;
  }
  // The clients hear of the removal while the endpoint is still in the table, so a callback can
  // still read its properties; only then do the entry and the connections to it go.
  tellClients({source ? Notification::Change::sourceRemoved : Notification::Change::destinationRemoved,
               endpoint});
  std::lock_guard lock(mutex_);
  endpoints_.erase(endpoint);
  for (const auto& client : clients_) {
    client->connected.erase(endpoint);
  }
}

// Gives a copy, so callers can go through the clients without the lock; the shared pointers keep
// each state alive even if its client is destroyed meanwhile.
std::vector<std::shared_ptr<TestMidiService::ClientState>> TestMidiService::openClients() const {
  std::lock_guard lock(mutex_);
  return clients_;
}

void TestMidiService::tellClients(const Notification& notification) {
  for (const auto& client : openClients()) {
    // One client after the other: the next is told only when this callback has returned. A client
    // whose workers have stopped is passed over.
    client->notifier.runAndWait([client, notification] { client->callbacks.notify(notification); });
  }
}

void TestMidiService::emit(EndpointRef source, const PacketList& packets) {
  for (const auto& client : openClients()) {
    bool connected = false;
    {
      std::lock_guard lock(mutex_);
      connected = client->input && client->connected.contains(source);
    }
    if (connected) {
      // Capturing packets by reference works because runAndWait returns only after the task has
      // run or been dropped.
      client->receiver.runAndWait([client, &packets] { client->callbacks.received(packets.view()); });
    }
  }
}

void TestMidiService::stopServer() {
  {
    std::lock_guard lock(mutex_);
    // The flags are set before the notification, so a callback already finds no endpoints and
    // cannot open a new client.
    serverGone_ = true;
    for (const auto& client : clients_) {
      client->serverGone = true;
    }
  }
  tellClients({Notification::Change::serverGone});
}

void TestMidiService::startServer() {
  std::lock_guard lock(mutex_);
  // Only clients created from now on get the new server; the older ones keep their own serverGone.
  serverGone_ = false;
}

std::size_t TestMidiService::clientRequests() const {
  std::lock_guard lock(mutex_);
  return clientRequests_;
}

std::vector<PacketList> TestMidiService::received(EndpointRef destination) const {
  std::lock_guard lock(mutex_);
  return endpoints_.at(destination).received;
}

std::set<EndpointRef> TestMidiService::connectedSources() const {
  std::lock_guard lock(mutex_);
  std::set<EndpointRef> connected;
  for (const auto& client : clients_) {
    connected.insert(client->connected.begin(), client->connected.end());
  }
  return connected;
}

std::vector<std::string> TestMidiService::clientNames() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const auto& client : clients_) {
    names.push_back(client->name);
  }
  return names;
}

std::vector<std::string> TestMidiService::portNames() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const auto& client : clients_) {
    names.insert(names.end(), client->ports.begin(), client->ports.end());
  }
  return names;
}

Service::Opened TestMidiService::createClient(const std::string& name, ClientCallbacks callbacks) {
  {
    std::lock_guard lock(mutex_);
    // Counted before any check, so refused requests count too.
    ++clientRequests_;
  }
  if (const Status failed = failure(Call::createClient)) {
    return {nullptr, failed};
  }
  auto state = std::make_shared<ClientState>();
  state->name = name;
  state->callbacks = std::move(callbacks);
  {
    std::lock_guard lock(mutex_);
    if (serverGone_) {
      return {nullptr, status::serverUnavailable};
    }
    clients_.push_back(state);
  }
  // shared_from_this needs the service to be owned by a shared_ptr; otherwise it throws
  // std::bad_weak_ptr.
  return {std::make_unique<TestClient>(shared_from_this(), state), status::ok};
}

} // namespace skrivotest
