// libFuzzer target: control packets, and a session fed datagrams on both
// ports. What parses serializes to bytes that parse to the same; the session
// stays within its participant cap whatever arrives.
#include "netmidi/ControlPacket.h"
#include "netmidi/Session.h"

#include "FuzzCheck.h"

namespace {

using namespace netmidi;

class QuietLog : public Log {
protected:
  void emit(std::string_view) override {}
};

class NullLink : public SessionLink {
public:
  void send(Port, const Address&, const Bytes&) override {}
  std::string attachParticipant(ParticipantId, const std::string&) override { return {}; }
  void detachParticipant(ParticipantId) override {}
  void deliverMidi(ParticipantId, const std::vector<Bytes>&) override {}
  std::uint32_t randomWord() override { return ++random_; }

private:
  std::uint32_t random_ = 0;
};

constexpr std::size_t cap = 4;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using skrivotest::check;
  const ByteView input(data, size);
  if (const auto packet = parseControl(input)) {
    const Bytes wire = serialize(*packet);
    const auto again = parseControl(wire);
    check(again && serialize(*again) == wire);
  }
  // The same bytes cut into datagrams at 0xfe bytes; each byte after a cut
  // picks the port and the sender's address.
  static QuietLog log;
  NullLink link;
  const auto start = Clock::now();
  Session session(SessionConfig{"fuzz", 1, cap, {}}, link, log, start);
  std::size_t at = 0;
  int step = 0;
  while (at < size) {
    const std::uint8_t how = data[at++];
    std::size_t end = at;
    while (end < size && data[end] != 0xfe) {
      ++end;
    }
    const Address from{0x7f000001u + (how & 0x03), static_cast<std::uint16_t>(5004 + (how >> 2 & 0x03))};
    const auto now = start + std::chrono::seconds(step++);
    const ByteView datagram = input.subspan(at, end - at);
    (how & 0x80) != 0 ? session.dataPacket(from, datagram, now) : session.controlPacket(from, datagram, now);
    session.tick(now);
    check(session.participantCount() <= cap);
    at = end + 1;
  }
  return 0;
}
