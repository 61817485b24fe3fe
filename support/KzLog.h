#pragma once

#include "support/KzLogRecord.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <fmt/format.h>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The diagnostic log: one process-wide object that appends dated lines to
// "<library>/Logs/Orvanta/<name>.1.log", rotates at each new log and at 500 000 bytes,
// and keeps five files. Messages are composed and trimmed on the caller's thread; one
// writer thread of the log's own does all file work, in the order the messages came.
// The exception is a fastAppendLog message that finds the writer asleep: the writer
// composes it from copies of its arguments (see KzLogRecord), to the same text.
//
// Messages are fmt formats with typed arguments, checked at compile time. A composed
// message is handed on as text and never read as a format again.
//
// The preference "disable-logging" in the shared preferences file turns the log off
// for the rest of the process.
//
// Public surface of the support library: the maker's other programs call all of it, so
// some of it has no caller in this module.
class KzLog {
public:
  // The one instance, made on the first call (from any thread). Making it also hooks
  // process exit (willTerminate) and uncaught exceptions (std::set_terminate).
  static KzLog& sharedController();

  // Begins a new current log file, rotating N.1.log .. N.5.log. A name given here is
  // kept only when none is stored yet.
  static void createNewLog();
  static void createNewLog(std::string_view name);

  // One line; waits for the writer only on a thread other than the main thread, for a
  // message of 1 to 99 UTF-16 units while at most 99 units are pending.
  template <typename... Args>
  static void appendLog(fmt::format_string<Args...> format, Args&&... args) {
    fmt::memory_buffer text;
    fmt::format_to(fmt::appender(text), format, std::forward<Args>(args)...);
    appendComposed({text.data(), text.size()});
  }

  // One line; never waits. A message that finds the writer asleep is handed over
  // unformatted where it can be, and the writer formats it.
  template <typename... Args>
  static void fastAppendLog(fmt::format_string<Args...> format, Args&&... args) {
    if constexpr (KzLogRecord::storable<Args...>) {
      if (writerAsleep() && queueAsRecord(static_cast<fmt::string_view>(format), args...)) {
        return;
      }
    }
    fmt::memory_buffer text;
    fmt::format_to(fmt::appender(text), format, std::forward<Args>(args)...);
    queueComposed({text.data(), text.size()});
  }

  // One line through appendLog, and the same text as a line on standard output.
  template <typename... Args>
  static void appendLogAndPrint(fmt::format_string<Args...> format, Args&&... args) {
    fmt::memory_buffer text;
    fmt::format_to(fmt::appender(text), format, std::forward<Args>(args)...);
    printComposed({text.data(), text.size()});
  }

  // Waits until every queued line has been handled. Returns at once on the writer
  // thread and after termination.
  static void finishWriting();

  // The log files that exist, current first.
  static std::vector<std::string> availableLogs();

  // Shutdown: awaits at most 10 pending operations and drops the rest, then stops the
  // writer and closes the file; later messages are dropped. Also runs at exit.
  static void willTerminate();

  // The stored name, else the running program's file name without its extension.
  std::string appName() const;
  void setAppName(std::optional<std::string> name);
  uint64_t bytesWritten() const;
  uint64_t bytesInQueue() const;
  bool loggingDisabled() const;

  // The clock that dates the lines; nullptr restores the system clock. For tests.
  using Clock = std::chrono::system_clock::time_point (*)();
  static void setClock(Clock clock);

  KzLog(const KzLog&) = delete;
  KzLog& operator=(const KzLog&) = delete;

private:
  KzLog();
  ~KzLog();

  static void beginLog(std::optional<std::string_view> name);
  static bool startNewFile(std::optional<std::string_view> name);
  static void queueHeaderLines();
  static void queueComposed(std::string_view text);
  // Only a writer that sleeps is given records: a busy one would fall behind.
  static bool writerAsleep();
  // False, and nothing queued, when the message cannot be kept as a record or the writer
  // has woken meanwhile.
  template <typename... Args>
  static bool queueAsRecord(fmt::string_view format, const Args&... args) {
    KzLogRecord::Buffer record;
    const std::size_t size = KzLogRecord::encode(record, {format.data(), format.size()}, args...);
    return size > 0 && queueRecord({record.data(), size}, &composeRecord<std::remove_cvref_t<Args>...>);
  }
  static bool queueRecord(std::string_view record, uint64_t (*composer)(std::string_view, fmt::memory_buffer&));
  // On the writer: the record's message, trimmed, and its weight.
  template <typename... Args>
  static uint64_t composeRecord(std::string_view record, fmt::memory_buffer& text) {
    KzLogRecord::format<Args...>(record, text);
    return trimComposed(text);
  }
  static uint64_t trimComposed(fmt::memory_buffer& text);
  static void appendComposed(std::string_view text);
  static void printComposed(std::string_view text);

  // The write operation the queue runs for each text, and the end of each batch.
  void appendLogOnThread(std::string_view text, bool cancelled);
  void writeLine(std::string_view text);
  class LogFile;
  std::pair<std::shared_ptr<LogFile>, uint64_t> reopenCurrentFile();
  void flushBufferedFile();
  void finishBatch();
  void reportWriteFailure(const std::exception& exception);

  struct State;
  std::unique_ptr<State> state_;
};
