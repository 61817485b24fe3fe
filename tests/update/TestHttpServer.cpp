#include "TestHttpServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const char* reason(int status) {
  switch (status) {
  case 200: return "OK";
  case 404: return "Not Found";
  default: return "Status";
  }
}

void sendAll(int client, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // The client may hang up early (a size cap): no SIGPIPE for the test process.
    const ssize_t n = send(client, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      return;
    }
    sent += static_cast<std::size_t>(n);
  }
}

} // namespace

TestHttpServer::TestHttpServer() {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  local.sin_port = 0;
  socklen_t length = sizeof local;
  int wake[2];
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      listen(listener_, 16) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
      pipe2(wake, O_CLOEXEC) != 0) {
    throw std::runtime_error("test HTTP server cannot listen on 127.0.0.1");
  }
  port_ = ntohs(local.sin_port);
  wakeRead_ = wake[0];
  wakeWrite_ = wake[1];
  thread_ = std::thread([this] { run(); });
}

TestHttpServer::~TestHttpServer() {
  const char stop = 1;
  (void)!write(wakeWrite_, &stop, 1);
  thread_.join();
  for (const int client : heldClients_) {
    close(client);
  }
  close(listener_);
  close(wakeRead_);
  close(wakeWrite_);
}

void TestHttpServer::serve(const std::string& path, Response response) {
  std::lock_guard lock(mutex_);
  responses_[path] = std::move(response);
}

void TestHttpServer::serveSilently(const std::string& path) {
  std::lock_guard lock(mutex_);
  silentPaths_.push_back(path);
}

std::string TestHttpServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string TestHttpServer::address(const std::string& path) const { return origin() + path; }

std::vector<TestHttpServer::Request> TestHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t TestHttpServer::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

bool TestHttpServer::waitForRequest(const std::string& path, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return arrived_.wait_for(lock, limit, [&] {
    return std::any_of(requests_.begin(), requests_.end(), [&](const Request& r) { return r.path == path; });
  });
}

void TestHttpServer::run() {
  for (;;) {
    pollfd events[] = {{listener_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    if (poll(events, 2, -1) < 0 || (events[1].revents & POLLIN)) {
      return;
    }
    const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client >= 0) {
      {
        std::lock_guard lock(mutex_);
        ++connections_;
      }
      handle(client);
    }
  }
}

void TestHttpServer::handle(int client) {
  std::string received;
  char buffer[4096];
  while (received.find("\r\n\r\n") == std::string::npos) {
    pollfd events[] = {{client, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    if (poll(events, 2, -1) < 0 || (events[1].revents & POLLIN)) {
      close(client);
      return;
    }
    const ssize_t n = read(client, buffer, sizeof buffer);
    if (n <= 0) {
      close(client);
      return;
    }
    received.append(buffer, static_cast<std::size_t>(n));
  }
  const std::size_t pathStart = received.find(' ') + 1;
  const std::string path = received.substr(pathStart, received.find(' ', pathStart) - pathStart);

  std::unique_lock lock(mutex_);
  requests_.push_back({path, received.substr(0, received.find("\r\n\r\n"))});
  arrived_.notify_all();
  if (std::find(silentPaths_.begin(), silentPaths_.end(), path) != silentPaths_.end()) {
    heldClients_.push_back(client);
    return;
  }
  const auto found = responses_.find(path);
  const Response response = found != responses_.end() ? found->second : Response{404, "not found"};
  lock.unlock();
  std::string head = "HTTP/1.0 " + std::to_string(response.status) + " " + reason(response.status) + "\r\n";
  if (response.sendLength) {
    head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  }
  sendAll(client, head + "Connection: close\r\n\r\n" + response.body);
  close(client);
}
