#pragma once

#include "ChildProcess.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace testservices {

// dumpcap cannot capture on the loopback interface here (it needs CAP_NET_RAW, or root).
class CaptureUnavailable : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Captures the UDP packets on the loopback interface to and from some ports (dumpcap, which
// needs the capture privilege), then decodes them with tshark.
class PacketCapture {
public:
  // Returns once the capture runs; throws CaptureUnavailable when dumpcap cannot capture here.
  explicit PacketCapture(const std::vector<std::uint16_t>& ports);
  ~PacketCapture();
  PacketCapture(const PacketCapture&) = delete;
  PacketCapture& operator=(const PacketCapture&) = delete;

  // Ends the capture (what was captured stays readable).
  void stop();
  // tshark's fields of each packet (-T fields, one line a packet, fields split by '\t' and
  // repeated values by ','), read with `decodeAs` ("udp.port==N,applemidi" and so on), for
  // the packets that match the display filter.
  std::vector<std::vector<std::string>> decode(const std::vector<std::string>& fieldNames,
                                               const std::string& displayFilter,
                                               const std::vector<std::string>& decodeAs = {}) const;

private:
  std::string path_;
  std::unique_ptr<ChildProcess> dumpcap_;
};

} // namespace testservices
