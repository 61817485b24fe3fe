#include "support/KzLog.h"

#include "platform/Bundle.h"
#include "platform/Files.h"
#include "platform/MainThread.h"
#include "platform/Plist.h"
#include "platform/System.h"
#include "platform/SystemLog.h"
#include "platform/Text.h"
#include "support/KzLocalPaths.h"
#include "support/KzWriteQueue.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr uint64_t rotationBytes = 500'000;
constexpr std::string_view sharedPreferencesFile = "com.orvanta.global.plist";
constexpr std::string_view logFolderName = "Logs/Orvanta";
constexpr std::size_t maxPreferencesBytes = 16 * 1024 * 1024;

std::atomic<KzLog::Clock> clockOverride{nullptr};

std::chrono::system_clock::time_point now() {
  const KzLog::Clock clock = clockOverride.load(std::memory_order_relaxed);
  return clock ? clock() : std::chrono::system_clock::now();
}

// "2026-12-18 10:09:00 +0100" in local time.
std::string dateText(std::time_t seconds) {
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[64];
  const std::size_t length = std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S %z", &local);
  return std::string(text, length);
}

// The writer dates every line. The text changes once a second, and lines handled together
// are written within microseconds: the clock is read for the first line of a batch and then
// every few hundred lines.
class DateCache {
public:
  const std::string& text() {
    if (linesLeft_-- == 0) {
      linesLeft_ = linesPerReading - 1;
      const std::time_t seconds = std::chrono::system_clock::to_time_t(now());
      if (seconds != seconds_ || text_.empty()) {
        seconds_ = seconds;
        text_ = dateText(seconds);
      }
    }
    return text_;
  }
  void expire() { linesLeft_ = 0; }

private:
  static constexpr int linesPerReading = 256;
  int linesLeft_ = 0;
  std::time_t seconds_ = 0;
  std::string text_;
};

// White space and line ends: U+0009..U+000D, U+0085 and the Unicode separators (Z*).
bool isSpaceOrNewline(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty()) {
    const platform::text::CodePoint first = platform::text::firstCodePoint(text);
    if (!isSpaceOrNewline(first.value)) {
      break;
    }
    text.remove_prefix(first.length);
  }
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    if (!isSpaceOrNewline(platform::text::firstCodePoint(text.substr(start)).value)) {
      break;
    }
    text.remove_suffix(text.size() - start);
  }
  return text;
}

// One line on standard output, whole, and at once: the process may end right after.
void printLine(std::string_view text) {
  std::string line = platform::systemlog::oneLine(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

bool preferenceDisablesLogging() {
  const auto folder = KzLocalPaths::prefsDirectory(true);
  if (!folder) {
    return false;
  }
  // The console user's file when run by the superuser: read only when it is a plain file.
  const auto bytes =
      platform::files::readRegularFile((fs::path(*folder) / sharedPreferencesFile).string(), maxPreferencesBytes);
  const auto preferences = bytes ? platform::plist::parse(*bytes) : std::nullopt;
  const platform::plist::Value* value = preferences ? preferences->find("disable-logging") : nullptr;
  if (!value) {
    return false;
  }
  if (const auto* text = value->string()) {
    return *text == "1";
  }
  if (const auto* number = value->integer()) {
    return *number == 1;
  }
  if (const auto* real = value->real()) {
    return *real == 1.0;
  }
  const auto* flag = value->boolean();
  return flag && *flag;
}

// The superuser's log goes to the machine-wide library, everyone else's to their own.
std::string logFolder() {
  const bool userDomain = KzLocalPaths::realUserId() != 0;
  return KzLocalPaths::join(KzLocalPaths::libraryDirectory(userDomain), logFolderName).value_or("");
}

std::string numberedLog(const std::string& folder, const std::string& name, int number) {
  return fmt::format("{}/{}.{}.log", folder, name, number);
}

std::string programName() {
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  return error ? std::string(program_invocation_short_name) : program.stem().string();
}

// The folder with any missing parents; false when it cannot be made.
bool makeFolder(const std::string& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  return !folder.empty() && !error;
}

bool exists(const std::string& path) {
  std::error_code error;
  return fs::exists(path, error);
}

// Moves N.1 .. N.4 one up after dropping N.5; false after printing the failed move.
bool rotate(const std::string& folder, const std::string& name) {
  std::error_code ignored;
  fs::remove(numberedLog(folder, name, 5), ignored);
  for (int number = 4; number >= 1; --number) {
    const std::string from = numberedLog(folder, name, number);
    if (!exists(from)) {
      continue;
    }
    const std::string to = numberedLog(folder, name, number + 1);
    std::error_code error;
    fs::rename(from, to, error);
    if (error) {
      printLine(fmt::format("Unable to move file {} to {}.", from, to));
      return false;
    }
  }
  return true;
}

void codeMarker() {}

void uncaughtExceptionHandler() {
  if (const std::exception_ptr exception = std::current_exception()) {
    try {
      std::rethrow_exception(exception);
    } catch (const std::exception& caught) {
      KzLog::appendLogAndPrint("{}", caught.what());
    } catch (...) {
      // Not an exception of ours to describe; what is queued still reaches the file.
    }
  }
  KzLog::finishWriting();
  std::abort();
}

} // namespace

// A log file this process writes. Only the writer appends; lines gather in a buffer that
// goes to the file at the end of each batch, so a burst costs one write, not one per line.
class KzLog::LogFile {
public:
  static std::shared_ptr<LogFile> open(const std::string& path) {
    auto file = std::make_shared<LogFile>(path);
    return file->file_.isOpen() ? file : nullptr;
  }

  explicit LogFile(const std::string& path) : file_(path) {}
  ~LogFile() {
    try {
      flush();
    } catch (const std::system_error&) {
      // Nobody is left to tell; the file closes all the same.
    }
  }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // "<date> - <text>" and a line end, the text's control characters escaped so that one
  // message is one line. Returns the bytes the line takes.
  uint64_t appendLine(std::string_view date, std::string_view text) {
    const std::size_t before = buffer_.size();
    buffer_ += date;
    buffer_ += " - ";
    platform::systemlog::appendOneLine(buffer_, text);
    buffer_ += '\n';
    const uint64_t added = buffer_.size() - before;
    if (buffer_.size() >= flushThreshold) {
      flush();
    }
    return added;
  }

  // Throws std::system_error when the file refuses the bytes; they are dropped.
  void flush() {
    try {
      file_.write(buffer_);
    } catch (const std::system_error&) {
      buffer_.clear();
      throw;
    }
    buffer_.clear();
  }

private:
  static constexpr std::size_t flushThreshold = 64 * 1024;
  platform::files::AppendFile file_;
  std::string buffer_;
};

struct KzLog::State {
  State(KzLog& log)
      : writeQueue([&log](std::string_view text, bool cancelled) { log.appendLogOnThread(text, cancelled); },
                   [&log] { log.finishBatch(); }) {}

  // Held while a log is begun, so that the writer never finds the current file half-made.
  std::mutex beginningMutex;
  mutable std::mutex nameMutex;
  std::optional<std::string> storedName;
  std::mutex fileMutex;
  std::shared_ptr<LogFile> fileHandle;
  // Counts the changes of fileHandle, so that the writer need not lock for every line.
  std::atomic<uint64_t> fileGeneration{0};
  std::atomic<uint64_t> bytesWritten{0};
  std::atomic<bool> loggingDisabled{false};
  std::atomic<bool> terminated{false};

  // The writer's own: the file its buffer holds lines for, while it is current, and the
  // date of the lines.
  std::shared_ptr<LogFile> bufferedFile;
  uint64_t bufferedGeneration = 0;
  DateCache dates;

  // Last, so that its writer thread starts once everything above exists.
  KzWriteQueue writeQueue;

  std::pair<std::shared_ptr<LogFile>, uint64_t> currentFile() {
    std::lock_guard lock(fileMutex);
    return {fileHandle, fileGeneration.load()};
  }
  uint64_t setCurrentFile(std::shared_ptr<LogFile> file) {
    std::lock_guard lock(fileMutex);
    fileHandle = std::move(file);
    return fileGeneration.fetch_add(1) + 1;
  }
};

KzLog::KzLog() : state_(std::make_unique<State>(*this)) {}

KzLog::~KzLog() = default;

KzLog& KzLog::sharedController() {
  // Made once, never freed: messages may come from anywhere until the process ends.
  static KzLog* const instance = [] {
    auto* log = new KzLog();
    std::atexit(&KzLog::willTerminate);
    std::set_terminate(&uncaughtExceptionHandler);
    return log;
  }();
  return *instance;
}

void KzLog::setClock(Clock clock) { clockOverride.store(clock); }

std::string KzLog::appName() const {
  {
    std::lock_guard lock(state_->nameMutex);
    if (state_->storedName) {
      return *state_->storedName;
    }
  }
  return programName();
}

void KzLog::setAppName(std::optional<std::string> name) {
  std::lock_guard lock(state_->nameMutex);
  state_->storedName = std::move(name);
}

uint64_t KzLog::bytesWritten() const { return state_->bytesWritten.load(); }

uint64_t KzLog::bytesInQueue() const { return state_->writeQueue.unitsPending(); }

bool KzLog::loggingDisabled() const { return state_->loggingDisabled.load(); }

void KzLog::createNewLog() { beginLog(std::nullopt); }

void KzLog::createNewLog(std::string_view name) { beginLog(name); }

void KzLog::beginLog(std::optional<std::string_view> givenName) {
  State& state = *sharedController().state_;
  std::unique_lock beginning(state.beginningMutex);
  if (!startNewFile(givenName)) {
    return;
  }
  // Outside the lock: the header goes through appendLog, which may wait for the writer.
  beginning.unlock();
  queueHeaderLines();
}

bool KzLog::startNewFile(std::optional<std::string_view> givenName) {
  KzLog& log = sharedController();
  State& state = *log.state_;
  if (state.terminated.load()) {
    return false;
  }
  state.setCurrentFile(nullptr);
  if (state.loggingDisabled.load()) {
    // Off for good: rotating now would only push the kept logs out.
    return false;
  }
  if (preferenceDisablesLogging()) {
    printLine("Logging is disabled");
    state.loggingDisabled.store(true);
    return false;
  }
  {
    std::lock_guard lock(state.nameMutex);
    if (givenName && !state.storedName) {
      state.storedName = std::string(*givenName);
    }
  }
  state.bytesWritten.store(0);
  if (log.appName().empty()) {
    log.setAppName("Unknown");
  }
  const std::string name = log.appName();
  const std::string folder = logFolder();
  const std::string path = numberedLog(folder, name, 1);

  if (!makeFolder(folder)) {
    printLine(fmt::format("Unable to create folder {}.", folder));
    return false;
  }
  if (exists(path) && !rotate(folder, name)) {
    return false;
  }
  if (const auto failure = platform::files::createEmptyFileAtomically(path)) {
    printLine(fmt::format("Unable to create log file {} - {}", path, *failure));
    return false;
  }
  auto file = LogFile::open(path);
  if (!file) {
    return false;
  }
  state.setCurrentFile(std::move(file));
  return true;
}

void KzLog::queueHeaderLines() {
  fastAppendLog("Log started: {}", dateText(std::chrono::system_clock::to_time_t(now())));
  const auto code = platform::bundle::codeAt(reinterpret_cast<const void*>(&codeMarker));
  if (const auto version = code && code->bundle ? code->bundle->text("CFBundleVersion") : std::nullopt) {
    fastAppendLog("Version: {}", *version);
  }
  if (code) {
    fastAppendLog("Path: {}", code->file.string());
  }
  appendLog("System: {}, {} CPU(s), {:.2f} GB RAM", platform::system::systemName(), platform::system::processorCount(),
            static_cast<double>(platform::system::physicalMemory()) / 1073741824.0);
  fastAppendLog("Running in 64-bit mode");
}

void KzLog::queueComposed(std::string_view text) {
  const std::string_view message = trimmed(text);
  if (!message.empty()) {
    sharedController().state_->writeQueue.push(message, platform::text::utf16Length(message));
  }
}

bool KzLog::writerAsleep() { return sharedController().state_->writeQueue.writerAsleep(); }

bool KzLog::queueRecord(std::string_view record, uint64_t (*composer)(std::string_view, fmt::memory_buffer&)) {
  return sharedController().state_->writeQueue.pushToSleepingWriter(record, composer);
}

uint64_t KzLog::trimComposed(fmt::memory_buffer& text) {
  const std::string_view message = trimmed({text.data(), text.size()});
  const uint64_t units = platform::text::utf16Length(message);
  std::memmove(text.data(), message.data(), message.size());
  text.resize(message.size());
  return units;
}

void KzLog::appendComposed(std::string_view text) {
  const uint64_t units = platform::text::utf16Length(text);
  queueComposed(text);
  // A short line from a background thread is written before the caller goes on, unless
  // the writer is busy; the main thread never waits for the disk.
  if (!platform::mainthread::isMainThread() && units >= 1 && units <= 99 && sharedController().bytesInQueue() <= 99) {
    finishWriting();
  }
}

void KzLog::printComposed(std::string_view text) {
  const std::string_view message = trimmed(text);
  appendComposed(message);
  printLine(message);
}

void KzLog::finishWriting() { sharedController().state_->writeQueue.waitUntilIdle(); }

std::vector<std::string> KzLog::availableLogs() {
  const KzLog& log = sharedController();
  const std::string folder = logFolder();
  const std::string name = log.appName();
  std::vector<std::string> logs;
  for (int number = 1; number <= 5; ++number) {
    std::string path = numberedLog(folder, name, number);
    if (exists(path)) {
      logs.push_back(std::move(path));
    }
  }
  return logs;
}

void KzLog::willTerminate() {
  KzLog& log = sharedController();
  State& state = *log.state_;
  if (state.terminated.exchange(true)) {
    return;
  }
  // A short queue is worth waiting for; a long one would hold up the exit.
  constexpr std::size_t operationsAwaited = 10;
  if (state.writeQueue.operationCount() <= operationsAwaited) {
    state.writeQueue.waitUntilIdle();
  } else {
    state.writeQueue.cancelQueued();
  }
  log.setAppName(std::nullopt);
  state.writeQueue.stop();
  state.setCurrentFile(nullptr);
}

void KzLog::appendLogOnThread(std::string_view text, bool cancelled) {
  if (cancelled || state_->loggingDisabled.load()) {
    return;
  }
  try {
    writeLine(text);
  } catch (const std::exception& exception) {
    reportWriteFailure(exception);
  }
}

void KzLog::reportWriteFailure(const std::exception& exception) {
  if (!state_->loggingDisabled.load()) {
    printLine(fmt::format("Exception writing to log: {}", exception.what()));
  }
}

void KzLog::writeLine(std::string_view text) {
  State& state = *state_;
  if (!state.bufferedFile || state.fileGeneration.load() != state.bufferedGeneration) {
    flushBufferedFile();
    auto [file, generation] = state.currentFile();
    if (!file) {
      std::tie(file, generation) = reopenCurrentFile();
    }
    if (!file) {
      printLine(fmt::format("Unable to log the following information: {}", text));
      printLine("Unable to open log for output");
      return;
    }
    state.bufferedFile = std::move(file);
    state.bufferedGeneration = generation;
  }
  const uint64_t lineBytes = state.bufferedFile->appendLine(state.dates.text(), text);
  if (state.bytesWritten.fetch_add(lineBytes) + lineBytes >= rotationBytes) {
    flushBufferedFile();
    createNewLog(appName());
    appendLog("Log truncated at 500KB");
  }
}

std::pair<std::shared_ptr<KzLog::LogFile>, uint64_t> KzLog::reopenCurrentFile() {
  State& state = *state_;
  // A log being begun on another thread has moved the current file away for a moment:
  // wait for its new one rather than lose the line.
  std::lock_guard beginning(state.beginningMutex);
  if (auto current = state.currentFile(); current.first) {
    return current;
  }
  auto file = LogFile::open(numberedLog(logFolder(), appName(), 1));
  if (!file) {
    return {nullptr, 0};
  }
  const uint64_t generation = state.setCurrentFile(file);
  return {std::move(file), generation};
}

void KzLog::flushBufferedFile() {
  const std::shared_ptr<LogFile> file = std::move(state_->bufferedFile);
  state_->bufferedFile = nullptr;
  if (file) {
    file->flush();
  }
}

void KzLog::finishBatch() {
  state_->dates.expire();
  try {
    flushBufferedFile();
  } catch (const std::exception& exception) {
    reportWriteFailure(exception);
  }
}
