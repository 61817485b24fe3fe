#include "PrivateAvahi.h"

#include "TextFields.h"

#include <cctype>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace testservices {
namespace {

constexpr auto startTimeout = std::chrono::seconds(15);
constexpr auto pollInterval = std::chrono::milliseconds(20);
constexpr const char* lockPath = "/tmp/skrivo-test-avahi.lock";

std::string temporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  const auto path = std::filesystem::path(folder != nullptr ? folder : "/tmp") / uniqueName("skrivo-avahi");
  std::filesystem::create_directories(path);
  return path.string();
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

// A system bus that lets every local client own and call anything: it serves this test alone.
std::string busConfiguration(const std::string& socket) {
  return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=)" + socket + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";
}

// Loopback only, IPv4, nothing published but what clients register (and the host's address,
// which resolving a service needs).
constexpr const char* daemonConfiguration = R"([server]
host-name=skrivo-test
domain-name=local
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
enable-dbus=yes
ratelimit-interval-usec=1000000
ratelimit-burst=1000
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
publish-addresses=yes
[reflector]
enable-reflector=no
)";

// avahi-browse -p writes some characters of names as \DDD (decimal): "Skrivo\032Studio".
std::string unescaped(const std::string& name) {
  std::string text;
  for (std::size_t index = 0; index < name.size(); ++index) {
    if (name[index] == '\\' && index + 3 < name.size() && std::isdigit(static_cast<unsigned char>(name[index + 1]))) {
      text += static_cast<char>(std::stoi(name.substr(index + 1, 3)));
      index += 3;
    } else {
      text += name[index];
    }
  }
  return text;
}

} // namespace

PrivateAvahi::PrivateAvahi() : folder_(temporaryFolder()) {
  lock_ = open(lockPath, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_ == -1 || flock(lock_, LOCK_EX) != 0) {
    throw std::runtime_error(std::string("cannot lock ") + lockPath);
  }
  const std::string socket = folder_ + "/system_bus_socket";
  writeFile(folder_ + "/bus.conf", busConfiguration(socket));
  writeFile(folder_ + "/avahi-daemon.conf", daemonConfiguration);
  bus_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"dbus-daemon", "--config-file=" + folder_ + "/bus.conf", "--nofork", "--nopidfile"});
  const auto deadline = std::chrono::steady_clock::now() + startTimeout;
  while (!std::filesystem::exists(socket)) {
    if (!bus_->running() || std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("the private D-Bus did not start");
    }
    std::this_thread::sleep_for(pollInterval);
  }
  setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + socket).c_str(), 1);
  startDaemon();
}

PrivateAvahi::~PrivateAvahi() {
  daemon_.reset();
  bus_.reset();
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  std::error_code error;
  std::filesystem::remove_all(folder_, error);
  if (lock_ != -1) {
    close(lock_);
  }
}

void PrivateAvahi::startDaemon() {
  daemon_ = std::make_unique<ChildProcess>(std::vector<std::string>{
      "avahi-daemon", "-f", folder_ + "/avahi-daemon.conf", "--no-drop-root", "--no-chroot", "--no-rlimits",
      "--no-proc-title"});
  const auto deadline = std::chrono::steady_clock::now() + startTimeout;
  // Ready once it is on the bus and has established its host name.
  while (runAndRead({"avahi-resolve", "-4", "-n", "skrivo-test.local"}, std::chrono::seconds(2)).empty()) {
    if (!daemon_->running() || std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("avahi-daemon did not start");
    }
    std::this_thread::sleep_for(pollInterval);
  }
}

void PrivateAvahi::stopDaemon() { daemon_.reset(); }

std::vector<std::string> PrivateAvahi::browse(const std::string& type) const {
  std::vector<std::string> services;
  // "=;lo;IPv4;NAME;TYPE;DOMAIN;HOST;ADDRESS;PORT;TXT"
  for (const auto& line : splitText(runAndRead({"avahi-browse", "-rpt", type}), '\n')) {
    const auto parts = splitText(line, ';');
    if (parts.size() >= 9 && parts[0] == "=") {
      services.push_back(unescaped(parts[3]) + ";" + parts[7] + ";" + parts[8]);
    }
  }
  return services;
}

int PrivateAvahi::waitForService(const std::string& type, const std::string& name,
                                 std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& service : browse(type)) {
      const auto parts = splitText(service, ';');
      if (parts.size() == 3 && parts[0] == name) {
        return std::stoi(parts[2]);
      }
    }
    std::this_thread::sleep_for(pollInterval);
  }
  return 0;
}

} // namespace testservices
