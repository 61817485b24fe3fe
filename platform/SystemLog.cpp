#include "platform/SystemLog.h"

#include "platform/Text.h"

#include <cstdio>
#include <mutex>
#include <syslog.h>

namespace platform::systemlog {
namespace {

std::mutex captureMutex;
std::function<void(std::string_view)> captureSink;

constexpr std::string_view hexDigits = "0123456789ABCDEF";

constexpr bool isPlain(char c) { return c >= 0x20 && c < 0x7F; }

void appendEscaped(std::string& out, unsigned char byte) {
  switch (byte) {
  case '\n':
    out += "\\n";
    break;
  case '\r':
    out += "\\r";
    break;
  case '\t':
    out += "\\t";
    break;
  default:
    out += "\\x";
    out += hexDigits[byte >> 4];
    out += hexDigits[byte & 0x0F];
  }
}

// Whether nothing in `text` needs an escape; no early exit, so that the loop vectorises.
bool allPlain(std::string_view text) {
  bool plain = true;
  for (const char c : text) {
    plain &= isPlain(c);
  }
  return plain;
}

} // namespace

void appendOneLine(std::string& out, std::string_view text) {
  if (allPlain(text)) {
    out += text;
    return;
  }
  while (!text.empty()) {
    const bool ascii = static_cast<unsigned char>(text.front()) < 0x80;
    const std::string_view sequence = text.substr(0, ascii ? 1 : text::firstCodePoint(text).length);
    if (ascii ? isPlain(text.front()) : text::isUtf8(sequence)) {
      out += sequence;
    } else {
      for (const char c : sequence) {
        appendEscaped(out, static_cast<unsigned char>(c));
      }
    }
    text.remove_prefix(sequence.size());
  }
}

std::string oneLine(std::string_view text) {
  std::string out;
  appendOneLine(out, text);
  return out;
}

void systemLog(std::string_view line) {
  const std::string text = oneLine(line);
  syslog(LOG_NOTICE, "%s", text.c_str());
  std::fprintf(stderr, "%s\n", text.c_str());
  std::lock_guard lock(captureMutex);
  if (captureSink) {
    captureSink(text);
  }
}

SystemLogCapture::SystemLogCapture(std::function<void(std::string_view)> sink) {
  std::lock_guard lock(captureMutex);
  captureSink = std::move(sink);
}

SystemLogCapture::~SystemLogCapture() {
  std::lock_guard lock(captureMutex);
  captureSink = nullptr;
}

} // namespace platform::systemlog
