// The message suite: each message goes to the host's sink as one line of text.
#include "host/ofxhost/Suites.h"

#include <cstdarg>
#include <cstdio>
#include <iostream>
#include <mutex>

namespace host::ofxhost {
namespace {

// The one destination for messages in the process. The mutex covers both replacing the function
// and calling it.
struct Sink {
  std::mutex mutex;
  std::function<void(const HostMessage&)> deliver;
};

Sink& sink() {
  static Sink sink;
  return sink;
}

// The lock is held while the sink runs, so messages posted from several threads arrive one at a
// time. A sink must not post a message or call setMessageSink itself, as the mutex is not
// recursive.
void deliver(const HostMessage& message) {
  Sink& to = sink();
  std::lock_guard lock(to.mutex);
  if (to.deliver) {
    to.deliver(message);
  } else {
    std::cerr << "ofxhost: message (" << message.type << "): " << message.text << "\n";
  }
}

// Formats twice: the first pass only measures, on a copy because vsnprintf uses up the list, and
// the second writes. "%d frames" with 12 measures 9, gets 10 bytes for the closing null and is cut
// back to 9.
std::string formatted(const char* format, va_list arguments) {
  if (!format) {
    return "";
  }
  va_list copy;
  va_copy(copy, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // A negative length is a formatting error; like an empty result, it still leads to a message,
  // with no text.
  if (length <= 0) {
    return "";
  }
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, arguments);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

OfxStatus post(HostMessage::Kind kind, const char* type, const char* format, va_list arguments) {
  if (!type) {
    return kOfxStatErrValue;
  }
  deliver({kind, type, formatted(format, arguments)});
  // No one answers a question here: the plug-in gets the default reply.
  return std::string_view(type) == kOfxMessageQuestion ? kOfxStatReplyDefault : kOfxStatOK;
}

OfxStatus message(void*, const char* type, const char*, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const OfxStatus status = post(HostMessage::Kind::message, type, format, arguments);
  va_end(arguments);
  return status;
}

OfxStatus setPersistentMessage(void*, const char* type, const char*, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const OfxStatus status = post(HostMessage::Kind::persistent, type, format, arguments);
  va_end(arguments);
  return status;
}

OfxStatus clearPersistentMessage(void*) {
  deliver({HostMessage::Kind::cleared, "", ""});
  return kOfxStatOK;
}

} // namespace

// Waits for a delivery in progress, so once this returns the former sink is no longer running and
// what it refers to may go away. A null function sends later messages to stderr.
void setMessageSink(std::function<void(const HostMessage&)> deliver) {
  Sink& to = sink();
  std::lock_guard lock(to.mutex);
  to.deliver = std::move(deliver);
}

const OfxMessageSuiteV1& messageSuiteV1() {
  static const OfxMessageSuiteV1 suite{message};
  return suite;
}

const OfxMessageSuiteV2& messageSuiteV2() {
  static const OfxMessageSuiteV2 suite{message, setPersistentMessage, clearPersistentMessage};
  return suite;
}

} // namespace host::ofxhost
