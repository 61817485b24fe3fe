#include "support/KzLog.h"

#include "platform/System.h"
#include "platform/SystemLog.h"
#include "support/KzException.h"
#include "support/KzLocalPaths.h"

#include "TempHome.h"

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <fcntl.h>
#include <future>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
namespace fs = std::filesystem;

// 2026-12-18 10:09:00 UTC.
constexpr std::chrono::system_clock::time_point fixedTime{std::chrono::seconds{1797588540}};

// The clock the writer dates each line with. While armed it holds the writer inside the
// line being written until released, so that a test knows what the writer is doing.
class WriterGate {
public:
  static std::chrono::system_clock::time_point clock() {
    std::unique_lock lock(mutex_);
    if (armed_) {
      entered_ = true;
      changed_.notify_all();
      // Bounded, so that a fault shows as a failure rather than a hang.
      changed_.wait_for(lock, 20s, [] { return !armed_; });
    }
    return fixedTime;
  }
  static void arm() {
    std::lock_guard lock(mutex_);
    armed_ = true;
    entered_ = false;
  }
  static bool waitUntilEntered() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [] { return entered_; });
  }
  static void release() {
    std::lock_guard lock(mutex_);
    armed_ = false;
    changed_.notify_all();
  }
  static bool released() {
    std::lock_guard lock(mutex_);
    return !armed_;
  }

private:
  static inline std::mutex mutex_;
  static inline std::condition_variable changed_;
  static inline bool armed_ = false;
  static inline bool entered_ = false;
};

// A releaser on its own thread, for a main thread that must block meanwhile.
class DelayedRelease {
public:
  DelayedRelease()
      : thread_([] {
          std::this_thread::sleep_for(100ms);
          WriterGate::release();
        }) {}
  ~DelayedRelease() { thread_.join(); }

private:
  std::thread thread_;
};

class KzLogTest : public ::testing::Test {
protected:
  KzLogTest() {
    setenv("TZ", "UTC", 1);
    tzset();
    KzLog::setClock(&WriterGate::clock);
  }
  ~KzLogTest() override {
    WriterGate::release();
    KzLog::finishWriting();
    KzLog::setClock(nullptr);
  }

  fs::path folder() const { return home.home() / ".local/share/Logs/Orvanta"; }
  fs::path logFile(const std::string& name, int number) const {
    return folder() / (name + "." + std::to_string(number) + ".log");
  }

  // An existing current file, so that lines go there without createNewLog's headers.
  void prepareCurrentFile(const std::string& name) {
    KzLog::sharedController().setAppName(name);
    writeWhole(logFile(name, 1), "");
  }

  // The messages of a log file, each line checked for its date.
  static std::vector<std::string> messages(const fs::path& file) {
    std::vector<std::string> result;
    std::istringstream in(readWhole(file));
    for (std::string line; std::getline(in, line);) {
      EXPECT_THAT(line, MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} [-+][0-9]{4} - .+"));
      result.push_back(line.substr(line.find(" - ") + 3));
    }
    return result;
  }

  // The messages after the five header lines.
  std::vector<std::string> body(const std::string& name) const {
    const auto all = messages(logFile(name, 1));
    return all.size() > 4 ? std::vector<std::string>(all.begin() + 4, all.end()) : std::vector<std::string>{};
  }

  TempHome home;
  KzLocalPaths::ScopedSources user{TempHome::ordinaryUser()};
};

TEST_F(KzLogTest, NewLogBeginsWithTheHeaderLines) {
  KzLog::createNewLog("Header");
  KzLog::finishWriting();
  const std::string gigabytes =
      fmt::format("{:.2f}", static_cast<double>(platform::system::physicalMemory()) / 1073741824.0);
  EXPECT_THAT(messages(logFile("Header", 1)),
              ElementsAre(MatchesRegex("Log started: [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8} [-+][0-9]{4}"),
                          "Path: " + fs::read_symlink("/proc/self/exe").string(),
                          fmt::format("System: {}, {} CPU(s), {} GB RAM", platform::system::systemName(),
                                      platform::system::processorCount(), gigabytes),
                          "Running in 64-bit mode"));
}

TEST_F(KzLogTest, LinesAreDatedAndTrimmed) {
  KzLog::createNewLog("Trim");
  KzLog::fastAppendLog(" \t\n\u2028 ");
  KzLog::appendLog("  abc \n");
  KzLog::finishWriting();
  const std::string text = readWhole(logFile("Trim", 1));
  EXPECT_THAT(text, HasSubstr("\n2026-12-18 10:09:00 +0000 - abc\n"));
  EXPECT_EQ(text.find(" - \n"), std::string::npos) << text;
  EXPECT_EQ(KzLog::sharedController().bytesInQueue(), 0u);
}

// Text from outside (a feed's version, a path, an endpoint's name) that imitates a line of
// our own stays inside its own line, in the file and on the console.
TEST_F(KzLogTest, ControlCharactersInAMessageAreEscapedSoItStaysOneLine) {
  const std::string forged = "7\n2026-12-18 10:09:00 +0000 - Unable to launch Software Update\r\x1b[2K\x7f";
  const std::string escaped = "7\\n2026-12-18 10:09:00 +0000 - Unable to launch Software Update\\r\\x1B[2K\\x7F";
  KzLog::createNewLog("Escape");
  ::testing::internal::CaptureStdout();
  KzLog::appendLogAndPrint("Version: {}", forged);
  KzLog::appendLog("tab\there, \xC3\xA9t\xC3\xA9 \U0001F600 kept, a stray \xC3 byte and \xFF not");
  KzLog::finishWriting();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Version: " + escaped + "\n");
  EXPECT_THAT(body("Escape"),
              ElementsAre("Version: " + escaped,
                          "tab\\there, \xC3\xA9t\xC3\xA9 \U0001F600 kept, a stray \\xC3 byte and \\xFF not"));
  EXPECT_EQ(KzLog::sharedController().bytesWritten(), fs::file_size(logFile("Escape", 1)));

  std::vector<std::string> logged;
  {
    const platform::systemlog::SystemLogCapture capture([&](std::string_view line) { logged.emplace_back(line); });
    ::testing::internal::CaptureStderr();
    platform::systemlog::systemLog("version: " + forged);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "version: " + escaped + "\n");
  }
  EXPECT_THAT(logged, ElementsAre("version: " + escaped));
}

TEST_F(KzLogTest, RotationKeepsFiveFiles) {
  const char* contents[] = {"one\n", "two\n", "three\n", "four\n", "five\n"};
  for (int number = 1; number <= 5; ++number) {
    writeWhole(logFile("Rot", number), contents[number - 1]);
  }
  KzLog::createNewLog("Rot");
  KzLog::finishWriting();
  for (int number = 2; number <= 5; ++number) {
    EXPECT_EQ(readWhole(logFile("Rot", number)), contents[number - 2]) << number;
  }
  EXPECT_THAT(messages(logFile("Rot", 1)), ElementsAre(HasSubstr("Log started"), HasSubstr("Path"),
                                                       HasSubstr("System"), HasSubstr("64-bit")));
  EXPECT_EQ(KzLog::availableLogs().size(), 5u);
  EXPECT_EQ(KzLog::availableLogs().front(), logFile("Rot", 1).string());
}

TEST_F(KzLogTest, RotationNeedsACurrentFile) {
  writeWhole(logFile("Gap", 3), "three\n");
  KzLog::createNewLog("Gap");
  KzLog::finishWriting();
  EXPECT_EQ(readWhole(logFile("Gap", 3)), "three\n");
  EXPECT_TRUE(fs::exists(logFile("Gap", 1)));
  EXPECT_FALSE(fs::exists(logFile("Gap", 2)));
  EXPECT_THAT(KzLog::availableLogs(), ElementsAre(logFile("Gap", 1).string(), logFile("Gap", 3).string()));
}

struct NameCase {
  const char* label;
  std::optional<std::string> setBefore;
  std::optional<std::string> given;
  std::string expected;
  friend void PrintTo(const NameCase& c, std::ostream* out) { *out << c.label; }
};

class KzLogName : public KzLogTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(KzLogName, FilesTakeTheStoredNameFirst) {
  const NameCase& c = GetParam();
  if (c.setBefore) {
    KzLog::sharedController().setAppName(c.setBefore);
  }
  if (c.given) {
    KzLog::createNewLog(*c.given);
  } else {
    KzLog::createNewLog();
  }
  KzLog::finishWriting();
  const std::string expected = c.expected.empty() ? fs::read_symlink("/proc/self/exe").stem().string() : c.expected;
  EXPECT_TRUE(fs::exists(logFile(expected, 1))) << expected;
  EXPECT_EQ(KzLog::sharedController().appName(), expected);
}

INSTANTIATE_TEST_SUITE_P(, KzLogName,
                         ::testing::Values(NameCase{"SetBeforeWins", "Stored", "Given", "Stored"},
                                           NameCase{"GivenName", std::nullopt, "Given", "Given"},
                                           NameCase{"ExecutableName", std::nullopt, std::nullopt, ""}),
                         [](const auto& info) { return info.param.label; });

struct PreferenceCase {
  const char* label;
  const char* value;
  bool disables;
  friend void PrintTo(const PreferenceCase& c, std::ostream* out) { *out << c.value; }
};

class KzLogPreference : public KzLogTest, public ::testing::WithParamInterface<PreferenceCase> {};

TEST_P(KzLogPreference, DisableLoggingTakesOneTrueOrTheText1) {
  const PreferenceCase& c = GetParam();
  writeWhole(home.home() / ".local/share/Preferences/com.orvanta.global.plist",
             fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                         "<plist version=\"1.0\"><dict><key>disable-logging</key>{}</dict></plist>\n",
                         c.value));
  ::testing::internal::CaptureStdout();
  KzLog::createNewLog("Pref");
  KzLog::appendLog("a message");
  KzLog::finishWriting();
  const std::string printed = ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(KzLog::sharedController().loggingDisabled(), c.disables);
  EXPECT_EQ(printed, c.disables ? "Logging is disabled\n" : "");
  EXPECT_EQ(fs::exists(logFile("Pref", 1)), !c.disables);
  if (!c.disables) {
    EXPECT_THAT(body("Pref"), ElementsAre("a message"));
  }
}

INSTANTIATE_TEST_SUITE_P(, KzLogPreference,
                         ::testing::Values(PreferenceCase{"Text1", "<string>1</string>", true},
                                           PreferenceCase{"Number1", "<integer>1</integer>", true},
                                           PreferenceCase{"Real1", "<real>1.0</real>", true},
                                           PreferenceCase{"True", "<true/>", true},
                                           PreferenceCase{"TextTrue", "<string>true</string>", false},
                                           PreferenceCase{"TextYes", "<string>yes</string>", false},
                                           PreferenceCase{"Number2", "<integer>2</integer>", false},
                                           PreferenceCase{"False", "<false/>", false}),
                         [](const auto& info) { return info.param.label; });

TEST_F(KzLogTest, PreferencesThatAreAPipeDoNotHoldUpTheLog) {
  const fs::path preferences = home.home() / ".local/share/Preferences/com.orvanta.global.plist";
  fs::create_directories(preferences.parent_path());
  ASSERT_EQ(mkfifo(preferences.c_str(), 0600), 0);
  auto begun = std::async(std::launch::async, [] { KzLog::createNewLog("Pipe"); });
  const bool returned = begun.wait_for(10s) == std::future_status::ready;
  if (!returned) {
    // A writer lets the stuck reader go, so that the failure ends.
    close(open(preferences.c_str(), O_WRONLY));
  }
  begun.wait();
  EXPECT_TRUE(returned);
  KzLog::appendLog("after the pipe");
  KzLog::finishWriting();
  EXPECT_THAT(body("Pipe"), ElementsAre("after the pipe"));
}

TEST_F(KzLogTest, DisabledLoggingStaysOffAndKeepsTheOldLogs) {
  const fs::path preferences = home.home() / ".local/share/Preferences/com.orvanta.global.plist";
  writeWhole(preferences, "<plist version=\"1.0\"><dict><key>disable-logging</key><true/></dict></plist>");
  writeWhole(logFile("Off", 1), "kept\n");
  ::testing::internal::CaptureStdout();
  KzLog::createNewLog("Off");
  ::testing::internal::GetCapturedStdout();
  fs::remove(preferences);
  KzLog::createNewLog("Off");
  KzLog::appendLog("dropped");
  KzLog::finishWriting();
  EXPECT_TRUE(KzLog::sharedController().loggingDisabled());
  EXPECT_EQ(readWhole(logFile("Off", 1)), "kept\n");
  EXPECT_FALSE(fs::exists(logFile("Off", 2)));
}

class KzLogBound : public KzLogTest, public ::testing::WithParamInterface<uint64_t> {};

TEST_P(KzLogBound, RotatesWhenTheFileReaches500000Bytes) {
  const uint64_t target = GetParam();
  KzLog::createNewLog("Bound");
  KzLog::finishWriting();
  KzLog& log = KzLog::sharedController();
  // Each line is the date (25 bytes), " - ", the message and a newline.
  const uint64_t overhead = 25 + 3 + 1;
  const std::string filler(target - log.bytesWritten() - overhead, 'x');
  KzLog::appendLog("{}", filler);
  KzLog::finishWriting();

  if (target < 500'000) {
    EXPECT_EQ(log.bytesWritten(), target);
    EXPECT_FALSE(fs::exists(logFile("Bound", 2)));
    return;
  }
  EXPECT_EQ(fs::file_size(logFile("Bound", 2)), 500'000u);
  EXPECT_EQ(messages(logFile("Bound", 2)).back(), filler);
  const auto fresh = messages(logFile("Bound", 1));
  ASSERT_EQ(fresh.size(), 5u);
  EXPECT_THAT(fresh.front(), HasSubstr("Log started"));
  EXPECT_EQ(fresh.back(), "Log truncated at 500KB");
  EXPECT_EQ(log.bytesWritten(), fs::file_size(logFile("Bound", 1)));
}

INSTANTIATE_TEST_SUITE_P(, KzLogBound, ::testing::Values(499'999, 500'000),
                         [](const auto& info) { return std::to_string(info.param); });

// appendLog on a background thread; true when it came back before the writer was released.
bool returnsWhileWriterHeld(std::string message) {
  std::atomic<bool> returnedEarly{false};
  std::thread caller([&] {
    KzLog::appendLog("{}", message);
    returnedEarly = !WriterGate::released();
  });
  if (!WriterGate::released()) {
    std::this_thread::sleep_for(200ms);
  }
  WriterGate::release();
  caller.join();
  return returnedEarly;
}

TEST_F(KzLogTest, ShortMessageFromABackgroundThreadWaitsForItsLine) {
  prepareCurrentFile("Wait");
  WriterGate::arm();
  const std::string message(99, 'w');
  std::thread caller([&] { KzLog::appendLog("{}", message); });
  ASSERT_TRUE(WriterGate::waitUntilEntered());
  std::this_thread::sleep_for(100ms);
  WriterGate::release();
  caller.join();
  // No finishWriting here: appendLog has waited.
  EXPECT_THAT(messages(logFile("Wait", 1)), ElementsAre(message));
}

TEST_F(KzLogTest, HundredUnitMessageDoesNotWait) {
  prepareCurrentFile("Long");
  WriterGate::arm();
  // 99 characters and one above U+FFFF: 100 UTF-16 units.
  EXPECT_TRUE(returnsWhileWriterHeld(std::string(98, 'l') + "\U0001F600"));
}

TEST_F(KzLogTest, ShortMessageDoesNotWaitBehindAFullQueue) {
  prepareCurrentFile("Busy");
  WriterGate::arm();
  KzLog::fastAppendLog("b");
  ASSERT_TRUE(WriterGate::waitUntilEntered());
  EXPECT_TRUE(returnsWhileWriterHeld(std::string(99, 'q')));
}

TEST_F(KzLogTest, MainThreadNeverWaits) {
  prepareCurrentFile("Main");
  WriterGate::arm();
  KzLog::appendLog("m");
  ASSERT_TRUE(WriterGate::waitUntilEntered());
  KzLog::appendLogAndPrint("short");
  EXPECT_FALSE(WriterGate::released());
}

class KzLogTermination : public KzLogTest, public ::testing::WithParamInterface<int> {};

TEST_P(KzLogTermination, AwaitsAtMostTenOperations) {
  const int queued = GetParam();
  prepareCurrentFile("End");
  WriterGate::arm();
  KzLog::fastAppendLog("line 1");
  ASSERT_TRUE(WriterGate::waitUntilEntered());
  std::vector<std::string> all{"line 1"};
  for (int i = 2; i <= queued; ++i) {
    all.push_back(fmt::format("line {}", i));
    KzLog::fastAppendLog("{}", all.back());
  }
  {
    DelayedRelease release;
    KzLog::willTerminate();
  }
  KzLog::appendLog("after termination");
  KzLog::finishWriting();
  const std::vector<std::string> written = queued <= 10 ? all : std::vector<std::string>{"line 1"};
  EXPECT_EQ(messages(logFile("End", 1)), written);
  EXPECT_EQ(KzLog::sharedController().appName(), fs::read_symlink("/proc/self/exe").stem().string());
}

INSTANTIATE_TEST_SUITE_P(, KzLogTermination, ::testing::Values(10, 11));

TEST_F(KzLogTest, EightThreadsKeepTheirLinesWholeAndInOrder) {
  KzLog::createNewLog("Many");
  constexpr int threads = 8;
  constexpr int lines = 1000;
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t) {
    writers.emplace_back([t] {
      for (int i = 0; i < lines; ++i) {
        if (i % 2 == 0) {
          KzLog::appendLog("thread {} line {}", t, i);
        } else {
          KzLog::fastAppendLog("thread {} line {}", t, i);
        }
      }
    });
  }
  for (auto& writer : writers) {
    writer.join();
  }
  KzLog::finishWriting();
  std::map<int, int> next;
  for (const std::string& message : body("Many")) {
    int t = -1;
    int i = -1;
    ASSERT_EQ(std::sscanf(message.c_str(), "thread %d line %d", &t, &i), 2) << message;
    ASSERT_EQ(message, fmt::format("thread {} line {}", t, i));
    ASSERT_EQ(i, next[t]++) << "thread " << t;
  }
  for (int t = 0; t < threads; ++t) {
    EXPECT_EQ(next[t], lines) << "thread " << t;
  }
}

TEST_F(KzLogTest, FolderThatCannotBeMadeIsReportedAndLinesAreLost) {
  writeWhole(folder(), "a file where the folder belongs");
  ::testing::internal::CaptureStdout();
  KzLog::createNewLog("Blocked");
  KzLog::appendLog("lost");
  KzLog::finishWriting();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Unable to create folder " + folder().string() +
                ".\nUnable to log the following information: lost\nUnable to open log for output\n");
}

TEST_F(KzLogTest, RotationStopsAtAFileThatCannotMove) {
  // A folder that is not empty cannot be deleted as N.5, nor be replaced by N.4.
  writeWhole(logFile("Stuck", 1), "current\n");
  writeWhole(logFile("Stuck", 4), "older\n");
  writeWhole(logFile("Stuck", 5) / "occupied", "");
  ::testing::internal::CaptureStdout();
  KzLog::createNewLog("Stuck");
  KzLog::finishWriting();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            fmt::format("Unable to move file {} to {}.\n", logFile("Stuck", 4).string(), logFile("Stuck", 5).string()));
  EXPECT_EQ(readWhole(logFile("Stuck", 1)), "current\n");
}

TEST_F(KzLogTest, FailedWriteIsReportedAndLaterWritesGoOn) {
  fs::create_directories(folder());
  fs::create_symlink("/dev/full", logFile("Full", 1));
  KzLog::sharedController().setAppName("Full");
  ::testing::internal::CaptureStdout();
  KzLog::appendLog("refused");
  KzLog::finishWriting();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Exception writing to log: No space left on device\n");

  KzLog::createNewLog();
  KzLog::appendLog("accepted");
  KzLog::finishWriting();
  EXPECT_THAT(body("Full"), ElementsAre("accepted"));
}

TEST_F(KzLogTest, LinesQueuedBeforeANewLogAreNotLostToTheRotation) {
  KzLog::createNewLog("Race");
  ::testing::internal::CaptureStdout();
  for (int i = 0; i < 300; ++i) {
    KzLog::fastAppendLog("line {}", i);
    KzLog::createNewLog();
  }
  KzLog::finishWriting();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(KzLogTest, PrintedTextIsNeverReadAsAFormat) {
  KzLog::createNewLog("Print");
  ::testing::internal::CaptureStdout();
  KzLog::appendLogAndPrint("  {} of {} \n", "100% {}", "%@ %s");
  KzLog::finishWriting();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "100% {} of %@ %s\n");
  EXPECT_THAT(body("Print"), ElementsAre("100% {} of %@ %s"));
}

TEST_F(KzLogTest, LogExceptionReportsNameAndReason) {
  KzLog::createNewLog("Exception");
  ::testing::internal::CaptureStdout();
  const std::string message = KzException::logException(KzNamedException("NSPortTimeoutException", "no answer"),
                                                         "-[KzTaskEx launchAsyncTask]");
  const std::string standard = KzException::logException(std::invalid_argument("bad path"), "run");
  KzLog::finishWriting();
  EXPECT_EQ(message, "Exception in -[KzTaskEx launchAsyncTask]. NSPortTimeoutException - no answer.");
  EXPECT_EQ(standard, "Exception in run. std::invalid_argument - bad path.");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), message + "\n" + standard + "\n");
  EXPECT_THAT(body("Exception"), ElementsAre(message, standard));
}

// A record formats to exactly the text the caller would have made.
template <typename... Args>
std::string viaRecord(fmt::format_string<Args...> format, const Args&... args) {
  KzLogRecord::Buffer record;
  const fmt::string_view text = format;
  const std::size_t size = KzLogRecord::encode(record, {text.data(), text.size()}, args...);
  if (size == 0) {
    return "(formatted by the caller)";
  }
  fmt::memory_buffer out;
  KzLogRecord::format<std::remove_cvref_t<Args>...>({record.data(), size}, out);
  return fmt::to_string(out);
}

TEST(KzLogRecord, FormatsAsTheCallerWould) {
  char local[16] = "local text";
  const char* pointer = local;
  const std::string owned = "owned {} text";
  const std::string_view view = std::string_view(owned).substr(6);
  EXPECT_EQ(viaRecord("Task {} finished with status {} after {:.2f} ms", "/usr/bin/true", int64_t{-7}, 1.25),
            "Task /usr/bin/true finished with status -7 after 1.25 ms");
  EXPECT_EQ(viaRecord("{}/{}/{}/{}", local, pointer, owned, view), fmt::format("{}/{}/{}/{}", local, pointer, owned, view));
  EXPECT_EQ(viaRecord("[{:>8}|{:<6.3}|{:^7}]", owned, local, 'c'), fmt::format("[{:>8}|{:<6.3}|{:^7}]", owned, local, 'c'));
  EXPECT_EQ(viaRecord("{:#x}, {:08.3e}, {}, {}, {:?}", 255u, -0.000123, true, uint8_t{200}, view),
            fmt::format("{:#x}, {:08.3e}, {}, {}, {:?}", 255u, -0.000123, true, uint8_t{200}, view));
  EXPECT_EQ(viaRecord("{{literal}} {1} {0}", 1.5f, 2.5L), fmt::format("{{literal}} {1} {0}", 1.5f, 2.5L));
  EXPECT_EQ(viaRecord("  ok {}  ", "x"), "  ok x  ");
}

// Left to the caller: what could read differently later, and what might trim to nothing.
TEST(KzLogRecord, KeepsOnlyWhatReadsTheSameLater) {
  EXPECT_TRUE(KzLogRecord::formatReadsTheSameLater("a {}"));
  EXPECT_TRUE(KzLogRecord::formatReadsTheSameLater("{{}}"));
  // Text beyond ASCII might be a Unicode space that trimming takes.
  for (const char* format : {"{}", " {} \n", "{:L}", "{:p}", "{:{}}", "{:.{}f}", "", "\u2028{}"}) {
    EXPECT_FALSE(KzLogRecord::formatReadsTheSameLater(format)) << format;
  }
  const char* null = nullptr;
  EXPECT_EQ(viaRecord("null {}", null), "(formatted by the caller)");
  EXPECT_EQ(viaRecord("long {}", std::string(300, 'x')), "(formatted by the caller)");
  static_assert(!KzLogRecord::storable<std::vector<int>>);
}

// A message that wakes the writer reaches the file as the caller wrote it, trimmed.
TEST_F(KzLogTest, MessageThatWakesTheWriterIsWrittenAsComposed) {
  prepareCurrentFile("Wake");
  const std::string owned = "owned";
  for (int i = 0; i < 5; ++i) {
    KzLog::finishWriting();
    // Time for the writer to fall asleep after its batch.
    std::this_thread::sleep_for(20ms);
    KzLog::fastAppendLog("  line {} of {} at {:.1f}, {} \n", i, owned, 0.25 * i, "end");
  }
  KzLog::finishWriting();
  EXPECT_THAT(messages(logFile("Wake", 1)),
              ElementsAre("line 0 of owned at 0.0, end", "line 1 of owned at 0.2, end", "line 2 of owned at 0.5, end",
                          "line 3 of owned at 0.8, end", "line 4 of owned at 1.0, end"));
  EXPECT_EQ(KzLog::sharedController().bytesInQueue(), 0u);
}

TEST(KzLogException, DidTimeoutOnlyForTheExactName) {
  EXPECT_TRUE(KzException::didTimeout(KzNamedException("NSPortTimeoutException", "")));
  EXPECT_FALSE(KzException::didTimeout(KzNamedException("nsporttimeoutexception", "")));
  EXPECT_FALSE(KzException::didTimeout(KzNamedException("NSPortTimeoutException2", "")));
  EXPECT_FALSE(KzException::didTimeout(std::runtime_error("NSPortTimeoutException")));
}

// The child of the death test makes the log itself: a forked copy of a running log would
// have no writer thread.
TEST(KzLogUncaught, ExceptionReasonReachesTheFileBeforeTheProcessEnds) {
  TempHome home;
  EXPECT_DEATH(
      {
        KzLocalPaths::ScopedSources user(TempHome::ordinaryUser());
        KzLog::createNewLog("Uncaught");
        try {
          throw std::runtime_error("the reason of the uncaught exception");
        } catch (...) {
          std::terminate();
        }
      },
      "");
  const std::string text = readWhole(home.home() / ".local/share/Logs/Orvanta/Uncaught.1.log");
  EXPECT_THAT(text, HasSubstr(" - the reason of the uncaught exception\n"));
}

// The limit holds in the death test's child alone.
TEST(KzLogFileSizeLimit, WritePastTheLimitIsReportedAndTheProcessGoesOn) {
  TempHome home;
  EXPECT_EXIT(
      {
        KzLocalPaths::ScopedSources user(TempHome::ordinaryUser());
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = 4096;
        setrlimit(RLIMIT_FSIZE, &limit);
        KzLog::createNewLog("Limited");
        for (int i = 0; i < 200; ++i) {
          KzLog::fastAppendLog("line {} of a log that outgrows the file-size limit", i);
        }
        KzLog::finishWriting();
        std::fputs("still running\n", stderr);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "still running");
  EXPECT_EQ(fs::file_size(home.home() / ".local/share/Logs/Orvanta/Limited.1.log"), 4096u);
}

} // namespace
