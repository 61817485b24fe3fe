// libFuzzer target: recovery journals, read alone and applied by a receiver
// after a gap; and a writer fed the input as commands, whose journal must
// always read back.
#include "netmidi/Journal.h"

#include "FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using skrivotest::check;
  using namespace netmidi;
  if (size < 2) {
    return 0;
  }
  const ByteView journal(data + 2, size - 2);
  parseJournal(journal);
  StreamReceiver receiver;
  receiver.receive(1, {{0x90, 0x40, 0x7f}, {0xb0, 0x41, 0x30}}, {});
  // The first bytes pick how many packets were lost.
  const auto sequence = static_cast<std::uint16_t>(2 + (data[0] << 8 | data[1]) % 0x7ffe);
  const auto result = receiver.receive(sequence, {}, journal);
  for (const Bytes& command : result.repaired) {
    check(command.size() == 3 && (command[0] & 0x80) != 0 && (command[1] & 0x80) == 0 && (command[2] & 0x80) == 0);
  }

  JournalWriter writer;
  Sequence at = 0;
  for (std::size_t i = 0; i + 2 < size; i += 3) {
    writer.record(at++, {{static_cast<std::uint8_t>(data[i] | 0x80), static_cast<std::uint8_t>(data[i + 1] & 0x7f),
                          static_cast<std::uint8_t>(data[i + 2] & 0x7f)}});
    if (data[i] == 0xff) {
      writer.acknowledge(static_cast<std::uint16_t>(at - 1 - (data[i + 1] & 0x07)));
    }
  }
  const Bytes written = writer.encode(at);
  check(written.empty() || parseJournal(written).has_value());
  return 0;
}
