#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A small HTTP/1.0 server on 127.0.0.1 (a free port) for the update check's tests.
// Each request gets the response set for its path, or 404; a silent path accepts the
// request and never answers until the server stops.
class TestHttpServer {
public:
  struct Response {
    int status = 200;
    std::string body;
    // Without a length the body ends where the connection does.
    bool sendLength = true;
  };
  struct Request {
    std::string path;
    std::string head; // request line and header lines as received
  };

  TestHttpServer();
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  void serve(const std::string& path, Response response);
  void serveSilently(const std::string& path);

  // "http://127.0.0.1:PORT" followed by `path`.
  std::string address(const std::string& path) const;
  std::string origin() const;

  std::vector<Request> requests() const;
  // Connections accepted so far, whether or not a request came on them.
  std::size_t connections() const;
  // True once a request for `path` has arrived within `limit`.
  bool waitForRequest(const std::string& path, std::chrono::milliseconds limit) const;

private:
  void run();
  void handle(int client);

  int listener_ = -1;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::map<std::string, Response> responses_;
  std::vector<std::string> silentPaths_;
  std::vector<Request> requests_;
  std::vector<int> heldClients_;
  std::size_t connections_ = 0;
  std::thread thread_;
};
