#pragma once

#include "LoggedProcess.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testservices {

// One skrivo-netmidi of the test, on a free even control port unless `arguments` name one, not
// advertised unless asked (--no-dns-sd is added unless `arguments` hold --dns-sd).
// Stopped by its process id when the object goes.
class NetmidiService {
public:
  // Returns once it listens; throws when it does not.
  NetmidiService(const std::string& binary, std::vector<std::string> arguments);
  ~NetmidiService();
  NetmidiService(const NetmidiService&) = delete;
  NetmidiService& operator=(const NetmidiService&) = delete;

  std::uint16_t port() const { return port_; }
  pid_t pid() const { return process_->pid(); }
  // Ends it with SIGTERM (it says BY to every participant first); returns the wait status.
  std::optional<platform::process::Termination> stop() { return process_->stop(SIGTERM); }

  // The first log line from index `from` on that contains `fragment`, waiting (bounded).
  std::optional<std::string> waitForLog(const std::string& fragment,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(10),
                                        std::size_t from = 0) const;
  std::size_t logLineCount() const { return process_->lines().size(); }
  std::string log() const { return process_->text(); }

private:
  std::unique_ptr<LoggedProcess> process_;
  std::uint16_t port_ = 0;
};

} // namespace testservices
