#include "netmidi/Journal.h"

namespace netmidi {
namespace {

// Journal header bits.
constexpr std::uint8_t journalSingle = 0x80;   // S
constexpr std::uint8_t journalSystem = 0x40;   // Y
constexpr std::uint8_t journalChannels = 0x20; // A
// Channel journal table of contents, in the order the chapters follow.
constexpr std::uint8_t chapterP = 0x80;
constexpr std::uint8_t chapterC = 0x40;
constexpr std::uint8_t chapterM = 0x20;
constexpr std::uint8_t chapterW = 0x10;
constexpr std::uint8_t chapterN = 0x08;
constexpr std::uint8_t sBit = 0x80;
// Controllers 120 to 127 are channel mode messages, not values to restore.
constexpr std::uint8_t firstModeController = 120;
// Without feedback the history is cut to this many packets, so the 16-bit
// checkpoint stays unambiguous.
constexpr Sequence maxHistory = 30000;
// A note-off bitfield with LOW above HIGH holds no bytes; LOW 15 and HIGH 0
// with LEN 127 mean 128 note logs, so "none" is written as LOW 1, HIGH 0.
constexpr std::uint8_t noOffBits = 0x10;

bool isNoteOff(std::uint8_t type, std::uint8_t velocity) { return type == 0x80 || (type == 0x90 && velocity == 0); }

Sequence widen(std::uint16_t sequence, Sequence near) {
  const auto back = static_cast<std::int16_t>(static_cast<std::uint16_t>(near) - sequence);
  return near - static_cast<Sequence>(static_cast<std::int32_t>(back));
}

std::uint8_t sFlag(bool changedInPrevious) { return changedInPrevious ? 0 : sBit; }

} // namespace

void JournalWriter::record(Sequence sequence, const std::vector<Bytes>& commands) {
  if (!started_) {
    started_ = true;
    checkpoint_ = sequence;
  }
  last_ = sequence;
  for (const Bytes& command : commands) {
    if (command.size() != 3 || command[0] >= 0xF0) {
      continue;
    }
    const std::uint8_t type = command[0] & 0xF0;
    Channel& channel = channels_[command[0] & 0x0F];
    if (type == 0xB0 && command[1] < firstModeController) {
      channel.controllers[command[1]] = Entry{command[2], sequence, true, false};
    } else if (type == 0x80 || type == 0x90) {
      const bool on = !isNoteOff(type, command[2]);
      channel.notes[command[1]] = Entry{on ? command[2] : std::uint8_t{0}, sequence, true, on};
    }
  }
  if (last_ - checkpoint_ > maxHistory) {
    trimBefore(last_ - maxHistory);
  }
}

void JournalWriter::acknowledge(std::uint16_t sequence) {
  if (!started_) {
    return;
  }
  const Sequence acknowledged = widen(sequence, last_);
  // Feedback for packets not sent yet, or older than the checkpoint, is stale.
  if (acknowledged > last_ || acknowledged + 1 <= checkpoint_) {
    return;
  }
  trimBefore(acknowledged + 1);
}

void JournalWriter::trimBefore(Sequence first) {
  checkpoint_ = first;
  for (Channel& channel : channels_) {
    for (auto* entries : {&channel.controllers, &channel.notes}) {
      for (Entry& entry : *entries) {
        entry.present = entry.present && entry.sequence >= first;
      }
    }
  }
}

namespace {

// Chapter C: one log per controller in the history. Empty without any.
Bytes chapterCFor(const auto& controllers, Sequence previous, bool& changed) {
  Bytes logs;
  for (std::uint8_t number = 0; number < 128; ++number) {
    const auto& controller = controllers[number];
    if (controller.present) {
      const bool recent = controller.sequence == previous;
      changed = changed || recent;
      logs.push_back(sFlag(recent) | number);
      logs.push_back(controller.value);
    }
  }
  if (logs.empty()) {
    return logs;
  }
  logs.insert(logs.begin(), sFlag(changed) | static_cast<std::uint8_t>(logs.size() / 2 - 1));
  return logs;
}

// The NoteOff bitfield's octets LOW to HIGH, most significant bit first.
Bytes offBitfield(const std::bitset<128>& offs, std::uint8_t& low, std::uint8_t& high) {
  std::size_t first = 0;
  std::size_t last = 127;
  while (!offs.test(first)) {
    ++first;
  }
  while (!offs.test(last)) {
    --last;
  }
  low = static_cast<std::uint8_t>(first / 8);
  high = static_cast<std::uint8_t>(last / 8);
  Bytes octets;
  for (std::size_t octet = low; octet <= high; ++octet) {
    std::uint8_t bits = 0;
    for (std::size_t bit = 0; bit < 8; ++bit) {
      bits |= offs.test(octet * 8 + bit) ? 0x80 >> bit : 0;
    }
    octets.push_back(bits);
  }
  return octets;
}

// Chapter N: a log per note whose latest command was a NoteOn, a bit per
// note whose latest was a NoteOff. Empty without either.
Bytes chapterNFor(const auto& notes, Sequence previous, bool& changed) {
  Bytes logs;
  std::bitset<128> offs;
  for (std::uint8_t number = 0; number < 128; ++number) {
    const auto& note = notes[number];
    if (!note.present) {
      continue;
    }
    const bool recent = note.sequence == previous;
    changed = changed || recent;
    if (note.on) {
      logs.push_back(sFlag(recent) | number);
      logs.push_back(0x80 | note.value); // Y: play it
    } else {
      offs.set(number);
    }
  }
  if (logs.empty() && offs.none()) {
    return {};
  }
  const std::size_t count = logs.size() / 2;
  const bool all = count == 128;
  std::uint8_t low = 0;
  std::uint8_t high = 0;
  const Bytes bitfield = offs.any() ? offBitfield(offs, low, high) : Bytes{};
  // B is the S bit of the chapter as a whole.
  Bytes chapter{static_cast<std::uint8_t>(sFlag(changed) | (all ? 127 : count)),
                all ? std::uint8_t{0xF0} : offs.any() ? static_cast<std::uint8_t>(low << 4 | high) : noOffBits};
  chapter.insert(chapter.end(), logs.begin(), logs.end());
  chapter.insert(chapter.end(), bitfield.begin(), bitfield.end());
  return chapter;
}

} // namespace

Bytes JournalWriter::encode(Sequence next) const {
  const Sequence previous = next - 1;
  Bytes body;
  bool anyChanged = false;
  int count = 0;
  for (std::size_t number = 0; number < channels_.size(); ++number) {
    bool controllersChanged = false;
    bool notesChanged = false;
    const Bytes c = chapterCFor(channels_[number].controllers, previous, controllersChanged);
    const Bytes n = chapterNFor(channels_[number].notes, previous, notesChanged);
    const bool changed = controllersChanged || notesChanged;
    if (c.empty() && n.empty()) {
      continue;
    }
    const std::size_t length = 3 + c.size() + n.size();
    body.push_back(static_cast<std::uint8_t>(sFlag(changed) | number << 3 | (length >> 8 & 0x03)));
    body.push_back(static_cast<std::uint8_t>(length & 0xFF));
    body.push_back((c.empty() ? 0 : chapterC) | (n.empty() ? 0 : chapterN));
    body.insert(body.end(), c.begin(), c.end());
    body.insert(body.end(), n.begin(), n.end());
    anyChanged = anyChanged || changed;
    ++count;
  }
  if (count == 0) {
    return {};
  }
  Bytes out;
  put(out, sFlag(anyChanged) | journalChannels | (count - 1), 1);
  put(out, checkpoint_ & 0xFFFF, 2);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

namespace {

bool skipSized(Reader& in) {
  // A structure whose first ten bits after six flag bits are its whole length.
  const std::uint16_t header = in.u16();
  const std::size_t length = header & 0x03FF;
  if (in.failed() || length < 2) {
    return false;
  }
  in.takeSpan(length - 2);
  return !in.failed();
}

void readControllers(Reader& in, JournalContent::Channel& channel) {
  const std::size_t count = (in.u8() & 0x7F) + 1u;
  for (std::size_t i = 0; i < count && !in.failed(); ++i) {
    const std::uint8_t number = in.u8();
    const std::uint8_t value = in.u8();
    // The A bit marks the toggle and count tools, which hold no value.
    if ((value & 0x80) == 0) {
      channel.controllers.push_back({(number & sBit) != 0, static_cast<std::uint8_t>(number & 0x7F), value});
    }
  }
}

void readNotes(Reader& in, JournalContent::Channel& channel) {
  const std::uint8_t header = in.u8();
  const std::uint8_t range = in.u8();
  const std::uint8_t low = range >> 4;
  const std::uint8_t high = range & 0x0F;
  std::size_t logs = header & 0x7F;
  if (logs == 127 && low == 15 && high == 0) {
    logs = 128;
  }
  channel.offsSingle = (header & sBit) != 0;
  for (std::size_t i = 0; i < logs && !in.failed(); ++i) {
    const std::uint8_t note = in.u8();
    const std::uint8_t velocity = in.u8() & 0x7F;
    if (velocity != 0) {
      channel.notes.push_back({(note & sBit) != 0, static_cast<std::uint8_t>(note & 0x7F), velocity});
    }
  }
  if (logs == 128) {
    return;
  }
  for (int octet = low; octet <= high && !in.failed(); ++octet) {
    const std::uint8_t bits = in.u8();
    for (int bit = 0; bit < 8; ++bit) {
      if ((bits & (0x80 >> bit)) != 0) {
        channel.offs.set(static_cast<std::size_t>(octet * 8 + bit));
      }
    }
  }
}

std::optional<JournalContent::Channel> readChannel(Reader& in) {
  const std::uint8_t first = in.u8();
  const std::size_t length = static_cast<std::size_t>(first & 0x03) << 8 | in.u8();
  const std::uint8_t toc = in.u8();
  if (in.failed() || length < 3) {
    return std::nullopt;
  }
  JournalContent::Channel channel;
  channel.single = (first & sBit) != 0;
  channel.channel = (first >> 3) & 0x0F;
  Reader body(in.takeSpan(length - 3));
  if ((toc & chapterP) != 0) {
    body.takeSpan(3);
  }
  if ((toc & chapterC) != 0) {
    readControllers(body, channel);
  }
  if ((toc & chapterM) != 0 && !skipSized(body)) {
    return std::nullopt;
  }
  if ((toc & chapterW) != 0) {
    body.takeSpan(2);
  }
  if ((toc & chapterN) != 0) {
    readNotes(body, channel);
  }
  // Chapters E, T and A follow; nothing here needs them.
  if (in.failed() || body.failed()) {
    return std::nullopt;
  }
  return channel;
}

} // namespace

std::optional<JournalContent> parseJournal(ByteView journal) {
  Reader in(journal);
  const std::uint8_t header = in.u8();
  JournalContent content;
  content.single = (header & journalSingle) != 0;
  content.checkpoint = in.u16();
  if (in.failed() || ((header & journalSystem) != 0 && !skipSized(in))) {
    return std::nullopt;
  }
  if ((header & journalChannels) != 0) {
    const int count = (header & 0x0F) + 1;
    for (int i = 0; i < count; ++i) {
      std::optional<JournalContent::Channel> channel = readChannel(in);
      if (!channel) {
        return std::nullopt;
      }
      content.channels.push_back(std::move(*channel));
    }
  }
  return content;
}

StreamReceiver::Result StreamReceiver::receive(std::uint16_t sequence, const std::vector<Bytes>& commands,
                                               ByteView journal) {
  Result result;
  Sequence current = sequence;
  if (started_) {
    const auto ahead = static_cast<std::int16_t>(sequence - static_cast<std::uint16_t>(highest_));
    if (ahead <= 0) {
      // Its commands were either delivered or repaired from a later journal.
      result.late = true;
      return result;
    }
    current = highest_ + static_cast<Sequence>(ahead);
    const Sequence lost = current - highest_ - 1;
    if (lost > 0 && !journal.empty()) {
      if (const std::optional<JournalContent> content = parseJournal(journal)) {
        repair(*content, current, lost == 1, result.repaired);
      }
    }
  }
  started_ = true;
  highest_ = current;
  for (const Bytes& command : commands) {
    apply(command, current);
  }
  result.delivered = commands;
  return result;
}

std::optional<std::uint16_t> StreamReceiver::highest() const {
  return started_ ? std::optional(static_cast<std::uint16_t>(highest_)) : std::nullopt;
}

void StreamReceiver::apply(const Bytes& command, Sequence sequence) {
  if (command.size() != 3 || command[0] >= 0xF0) {
    return;
  }
  const std::uint8_t type = command[0] & 0xF0;
  Channel& channel = channels_[command[0] & 0x0F];
  if (type == 0xB0 && command[1] < firstModeController) {
    channel.controllers[command[1]] = command[2];
  } else if (type == 0x80 || type == 0x90) {
    Note& note = channel.notes[command[1]];
    note.on = !isNoteOff(type, command[2]);
    if (note.on) {
      note.lastOn = sequence;
      note.velocity = command[2];
    }
  }
}

// With one packet lost, the S bits say exactly what it held; with more, a
// note log is a NoteOn we missed unless we saw a NoteOn for that note, with
// that velocity, since the checkpoint.
void StreamReceiver::repair(const JournalContent& journal, Sequence current, bool singleLoss,
                            std::vector<Bytes>& out) {
  if (singleLoss && journal.single) {
    return;
  }
  const Sequence checkpoint = widen(journal.checkpoint, current);
  const Sequence repairedAt = current - 1;
  for (const JournalContent::Channel& logged : journal.channels) {
    if (singleLoss && logged.single) {
      continue;
    }
    Channel& channel = channels_[logged.channel];
    const auto statusOf = [&logged](std::uint8_t type) { return static_cast<std::uint8_t>(type | logged.channel); };
    for (const auto& log : logged.controllers) {
      if ((singleLoss && log.single) || log.number >= firstModeController ||
          channel.controllers[log.number] == log.value) {
        continue;
      }
      channel.controllers[log.number] = log.value;
      out.push_back({statusOf(0xB0), log.number, log.value});
    }
    for (const auto& log : logged.notes) {
      Note& note = channel.notes[log.note];
      const bool missed =
          singleLoss ? !log.single : (!note.on || note.lastOn < checkpoint || note.velocity != log.velocity);
      if (missed) {
        if (note.on) {
          out.push_back({statusOf(0x80), log.note, 0}); // struck again: end the one sounding first
        }
        note = Note{true, repairedAt, log.velocity};
        out.push_back({statusOf(0x90), log.note, log.velocity});
      }
    }
    if (singleLoss && logged.offsSingle) {
      continue;
    }
    for (std::uint8_t number = 0; number < 128; ++number) {
      if (logged.offs.test(number) && channel.notes[number].on) {
        channel.notes[number].on = false;
        out.push_back({statusOf(0x80), number, 0});
      }
    }
  }
}

} // namespace netmidi
