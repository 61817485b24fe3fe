#include "PacketCapture.h"

#include "TextFields.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <csignal>

namespace testservices {
namespace {

constexpr auto startTimeout = std::chrono::seconds(10);
constexpr auto settle = std::chrono::milliseconds(200);
constexpr auto stillFor = std::chrono::seconds(1); // longer than dumpcap's read time-out

std::string filter(const std::vector<std::uint16_t>& ports) {
  std::string expression = "udp and (";
  for (std::size_t index = 0; index < ports.size(); ++index) {
    expression += (index == 0 ? "port " : " or port ") + std::to_string(ports[index]);
  }
  return expression + ")";
}

} // namespace

PacketCapture::PacketCapture(const std::vector<std::uint16_t>& ports) {
  const char* folder = std::getenv("TMPDIR");
  path_ = (std::filesystem::path(folder != nullptr ? folder : "/tmp") / (uniqueName("skrivo-capture") + ".pcapng"))
              .string();
  dumpcap_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"dumpcap", "-q", "-i", "lo", "-f", filter(ports), "-w", path_});
  const auto deadline = std::chrono::steady_clock::now() + startTimeout;
  std::error_code error;
  // dumpcap writes the file's header once the interface is open.
  while (!std::filesystem::exists(path_, error) || std::filesystem::file_size(path_, error) == 0) {
    if (!dumpcap_->running() || std::chrono::steady_clock::now() > deadline) {
      throw CaptureUnavailable("dumpcap cannot capture on the loopback interface here (no capture privilege?)");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(settle);
}

PacketCapture::~PacketCapture() {
  dumpcap_.reset();
  std::error_code error;
  std::filesystem::remove(path_, error);
}

// The kernel hands dumpcap its packets in blocks, one at the latest after a read time-out,
// and what dumpcap has not read when it is interrupted is lost: when it has fallen behind that
// can be most of a session. So the file is left to grow until it has stood still for a while.
void PacketCapture::stop() {
  if (!dumpcap_->running()) {
    return;
  }
  std::this_thread::sleep_for(settle);
  const auto deadline = std::chrono::steady_clock::now() + startTimeout;
  std::error_code error;
  auto size = std::filesystem::file_size(path_, error);
  auto grew = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - grew < stillFor && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (const auto now = std::filesystem::file_size(path_, error); now != size) {
      size = now;
      grew = std::chrono::steady_clock::now();
    }
  }
  dumpcap_->stop(SIGINT);
}

std::vector<std::vector<std::string>> PacketCapture::decode(const std::vector<std::string>& fieldNames,
                                                            const std::string& displayFilter,
                                                            const std::vector<std::string>& decodeAs) const {
  std::vector<std::string> argv{"tshark", "-n", "-r", path_, "-Y", displayFilter, "-T", "fields", "-E",
                                "separator=/t", "-E", "aggregator=,"};
  for (const auto& rule : decodeAs) {
    argv.insert(argv.end(), {"-d", rule});
  }
  for (const auto& name : fieldNames) {
    argv.insert(argv.end(), {"-e", name});
  }
  std::vector<std::vector<std::string>> packets;
  for (const auto& line : splitText(runAndRead(argv, std::chrono::seconds(30)), '\n')) {
    auto values = splitText(line, '\t');
    values.resize(fieldNames.size());
    packets.push_back(std::move(values));
  }
  return packets;
}

} // namespace testservices
