// libFuzzer target: RTP-MIDI packets and their command sections. Commands
// read back from a packet built of them are the same commands.
#include "netmidi/RtpMidi.h"

#include "FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using skrivotest::check;
  using namespace netmidi;
  if (size == 0) {
    return 0;
  }
  const std::uint8_t running = data[0] | 0x80;
  const auto packet = parseRtpMidi(ByteView(data + 1, size - 1), running);
  if (!packet) {
    return 0;
  }
  for (const std::vector<Bytes>& part : splitForPackets(packet->commands)) {
    const auto back = parseRtpMidi(buildRtpMidi(packet->header, part, packet->journal), 0);
    check(back && back->commands == part && back->dropped == DropCounts{});
  }
  return 0;
}
