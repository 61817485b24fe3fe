#include "support/KzTaskEx.h"

#include "support/KzException.h"
#include "support/KzLog.h"
#include "platform/Files.h"
#include "platform/Text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstdint>

namespace {

// What a run tells its caller about its child: the handle before the start, and the start;
// and what the caller tells the run: that its time is up.
struct RunHooks {
  std::function<void(std::shared_ptr<KzTask>)> store;
  std::function<void()> started;
  std::stop_token timeUp;
};

RunHooks slotHooks(std::shared_ptr<KzTask>* slot) {
  if (!slot) {
    return {};
  }
  return {[slot](std::shared_ptr<KzTask> task) { *slot = std::move(task); }, {}, {}};
}

void notify(const std::function<void()>& hook) {
  if (hook) {
    hook();
  }
}

void store(const RunHooks& hooks, const std::shared_ptr<KzTask>& task) {
  if (hooks.store) {
    hooks.store(task);
  }
}

bool refused(const std::string& path) {
  if (platform::files::isExecutableFile(path)) {
    return false;
  }
  KzLog::appendLogAndPrint("Error: {} is not executable", path);
  return true;
}

std::shared_ptr<KzTask> quietTask(const std::string& path, const KzTaskArguments& arguments) {
  return std::make_shared<KzTask>(platform::process::Launch{.path = path,
                                                            .arguments = arguments,
                                                            .output = platform::process::Stream::nullDevice,
                                                            .error = platform::process::Stream::nullDevice});
}

// Runs the child to its exit; throws what starting or waiting throws.
std::shared_ptr<KzTask> runToExit(const std::string& path, const KzTaskArguments& arguments, const RunHooks& hooks) {
  auto task = quietTask(path, arguments);
  store(hooks, task);
  task->launch();
  notify(hooks.started);
  task->waitUntilExit();
  return task;
}

bool runTaskWith(const std::string& path, const KzTaskArguments& arguments, const RunHooks& hooks) {
  if (refused(path)) {
    return false;
  }
  try {
    runToExit(path, arguments, hooks);
    return true;
  } catch (const std::exception& exception) {
    KzLog::appendLog("Exception running task {}: {}", path, exception.what());
    return false;
  }
}

int64_t terminationCodeWith(const std::string& path, const KzTaskArguments& arguments, const RunHooks& hooks) {
  if (refused(path)) {
    return -1;
  }
  return runToExit(path, arguments, hooks)->terminationStatus();
}

// Reads straight into the data's own room, so the bytes land where they stay. The room
// grows with the data, up to what a full pipe holds, so a large output takes a whole
// pipe per read while a small one stays small.
class DataSink final : public platform::process::PipeSink {
public:
  std::span<std::byte> room() override {
    return data.spareCapacity(std::clamp(data.size(), smallestRead, platform::process::Process::pipeCapacity));
  }
  void filled(std::size_t count) override { data.commitAppend(count); }
  KzData data;

private:
  static constexpr std::size_t smallestRead = 64 * 1024;
};

KzData readOutput(platform::process::Process& child, bool logOutput, const std::stop_token& timeUp) {
  DataSink output;
  DataSink error;
  platform::process::PipeSink* const outputSink = logOutput ? &output : nullptr;
  if (child.readToEnd(outputSink, &error, timeUp) == platform::process::ReadEnd::stopped) {
    // The time is up and the child has been ended, yet a child of its own may hold the
    // pipes open for as long as it lives: what they hold now is the rest.
    child.readHeld(outputSink, &error);
  }
  child.closeOutput();
  child.closeError();
  KzData& result = !output.data.empty() ? output.data : error.data;
  result.shrinkToFit();
  return std::move(result);
}

std::optional<KzData> dataWith(const std::string& path, const KzTaskArguments& arguments,
                               const std::optional<KzTaskEnvironment>& environment, bool logOutput,
                               const RunHooks& hooks) {
  if (refused(path)) {
    return std::nullopt;
  }
  try {
    auto task = std::make_shared<KzTask>(
        platform::process::Launch{
            .path = path,
            .arguments = arguments,
            .environment = environment,
            .input = platform::process::Stream::pipe,
            .output = logOutput ? platform::process::Stream::pipe : platform::process::Stream::inherit,
            .error = platform::process::Stream::pipe});
    store(hooks, task);
    task->launch();
    // Nothing is written to the child: it reads the end of its input at once.
    task->process().closeInput();
    notify(hooks.started);
    return readOutput(task->process(), logOutput, hooks.timeUp);
  } catch (const std::exception& exception) {
    KzLog::appendLogAndPrint("Exception running task {}: {}", path, exception.what());
    return std::nullopt;
  }
}

// The platform's decoding, with no fallback: bytes not valid in the encoding give none.
std::optional<std::string> decode(const std::optional<KzData>& data, uint64_t encoding) {
  return data ? platform::text::toUtf8(data->view(), encoding) : std::string();
}

// A time-out past any count of seconds that a clock can hold means none.
constexpr double longestWait = 1e9;

// The object-level timed form: a watcher of this run's own starts with the child, and
// the run cancels and joins it before it returns, so no watcher outlives its run.
template <class Run>
auto runWithTimeout(KzTaskEx& runner, double seconds, Run run) {
  // Requested by the watcher once its check has run.
  std::stop_source timeUp;
  std::jthread watcher;
  struct EndOfRun {
    KzTaskEx& runner;
    std::jthread& watcher;
    ~EndOfRun() {
      runner.setTheTask(nullptr);
      watcher = std::jthread();
    }
  } endOfRun{runner, watcher};
  runner.setTheTask(nullptr);
  const RunHooks hooks{[&runner](std::shared_ptr<KzTask> task) { runner.setTheTask(std::move(task)); },
                       [&] {
                         watcher = std::jthread([&runner, &timeUp, seconds](std::stop_token cancel) {
                           runner.setupTimeout(cancel, seconds);
                           if (!cancel.stop_requested()) {
                             timeUp.request_stop();
                           }
                         });
                       },
                       timeUp.get_token()};
  return run(hooks);
}

// Hands each piece of the child's output to the run's delegate as it is read.
class PieceSink final : public platform::process::PipeSink {
public:
  explicit PieceSink(std::function<void(const KzData&)> deliver) : deliver_(std::move(deliver)) {}
  std::span<std::byte> room() override { return buffer_; }
  void filled(std::size_t count) override {
    deliver_(KzData(std::string_view(reinterpret_cast<const char*>(buffer_.data()), count)));
  }

private:
  std::function<void(const KzData&)> deliver_;
  std::array<std::byte, 64 * 1024> buffer_;
};

} // namespace

bool KzTaskEx::runTask(const std::string& path, const KzTaskArguments& arguments, std::shared_ptr<KzTask>* task) {
  return runTaskWith(path, arguments, slotHooks(task));
}

void KzTaskEx::runTaskAndReturn(const std::string& path, const KzTaskArguments& arguments) {
  if (!refused(path)) {
    quietTask(path, arguments)->launch();
  }
}

int64_t KzTaskEx::terminationCodeFromTask(const std::string& path, const KzTaskArguments& arguments,
                                          std::shared_ptr<KzTask>* task) {
  return terminationCodeWith(path, arguments, slotHooks(task));
}

std::optional<KzData> KzTaskEx::dataFromTask(const std::string& path, const KzTaskArguments& arguments,
                                             std::shared_ptr<KzTask>* task,
                                             const std::optional<KzTaskEnvironment>& environment, bool logOutput) {
  return dataWith(path, arguments, environment, logOutput, slotHooks(task));
}

std::optional<std::string> KzTaskEx::stringFromTask(const std::string& path, const KzTaskArguments& arguments,
                                                    uint64_t encoding, std::shared_ptr<KzTask>* task) {
  return decode(dataFromTask(path, arguments, task), encoding);
}

void KzTaskEx::runTask(const std::string& path, const KzTaskArguments& arguments, double timeout) {
  KzTaskEx().runTask(path, arguments, std::chrono::duration<double>(timeout));
}

std::optional<KzData> KzTaskEx::dataFromTask(const std::string& path, const KzTaskArguments& arguments,
                                             double timeout) {
  return KzTaskEx().dataFromTask(path, arguments, std::chrono::duration<double>(timeout));
}

int64_t KzTaskEx::terminationCodeFromTask(const std::string& path, const KzTaskArguments& arguments, double timeout) {
  return KzTaskEx().terminationCodeFromTask(path, arguments, std::chrono::duration<double>(timeout));
}

std::optional<std::string> KzTaskEx::stringFromTask(const std::string& path, const KzTaskArguments& arguments,
                                                    double timeout) {
  return stringFromTask(path, arguments, asciiEncoding, timeout);
}

std::optional<std::string> KzTaskEx::stringFromTask(const std::string& path, const KzTaskArguments& arguments,
                                                    uint64_t encoding, double timeout) {
  return decode(dataFromTask(path, arguments, timeout), encoding);
}

void KzTaskEx::runTask(const std::string& path, const KzTaskArguments& arguments,
                       std::chrono::duration<double> timeout) {
  runWithTimeout(*this, timeout.count(), [&](const RunHooks& hooks) { return runTaskWith(path, arguments, hooks); });
}

std::optional<KzData> KzTaskEx::dataFromTask(const std::string& path, const KzTaskArguments& arguments,
                                             std::chrono::duration<double> timeout) {
  return runWithTimeout(*this, timeout.count(), [&](const RunHooks& hooks) {
    return dataWith(path, arguments, std::nullopt, true, hooks);
  });
}

int64_t KzTaskEx::terminationCodeFromTask(const std::string& path, const KzTaskArguments& arguments,
                                          std::chrono::duration<double> timeout) {
  return runWithTimeout(*this, timeout.count(),
                        [&](const RunHooks& hooks) { return terminationCodeWith(path, arguments, hooks); });
}

void KzTaskEx::setupTimeout(std::stop_token cancel, double seconds) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  const auto never = [] { return false; };
  if (std::isnan(seconds) || seconds > longestWait) {
    wake.wait(lock, cancel, never);
  } else if (seconds > 0) {
    wake.wait_for(lock, cancel, std::chrono::duration<double>(seconds), never);
  }
  if (!cancel.stop_requested()) {
    timeout();
  }
}

void KzTaskEx::timeout() {
  const std::shared_ptr<KzTask> task = theTask();
  if (!task || !task->isRunning()) {
    return;
  }
  KzLog::appendLogAndPrint("Task {} timed out. Terminating...", task->launchPath());
  task->terminate();
  // A child that ignores the request would hold its run for as long as it likes.
  constexpr auto grace = platform::process::Process::defaultGrace;
  if (!task->waitUntilExit(grace)) {
    KzLog::appendLogAndPrint("Task {} still running {} s after the request to terminate. Killing...",
                             task->launchPath(), std::chrono::duration<double>(grace).count());
    task->kill();
  }
}

std::shared_ptr<KzTask> KzTaskEx::theTask() const {
  std::lock_guard lock(taskMutex_);
  return theTask_;
}

void KzTaskEx::setTheTask(std::shared_ptr<KzTask> task) {
  std::lock_guard lock(taskMutex_);
  theTask_.swap(task);
}

KzTaskEx::~KzTaskEx() {
  std::vector<std::jthread> readers;
  std::lock_guard lock(asyncMutex_);
  terminateLocked();
  readers = std::move(retiredReaders_);
  readers.push_back(std::move(reader_));
}

void KzTaskEx::asyncDataFromTask(const std::string& path, const KzTaskArguments& arguments,
                                 std::shared_ptr<KzTaskExDelegate> delegate, KzTaskExSelector selector,
                                 KzTaskContext object, const std::optional<KzTaskEnvironment>& environment) {
  // Joined once the lock is let go, since a reader ending its run takes the lock again;
  // a reader that starts the next run from its own delegate call stays for later.
  std::vector<std::jthread> finished;
  std::lock_guard lock(asyncMutex_);
  terminateLocked();
  retiredReaders_.push_back(std::move(reader_));
  for (std::jthread& reader : retiredReaders_) {
    if (reader.get_id() != std::this_thread::get_id()) {
      finished.push_back(std::move(reader));
    }
  }
  std::erase_if(retiredReaders_, [](const std::jthread& reader) { return !reader.joinable(); });

  delegate_ = std::move(delegate);
  selector_ = std::move(selector);
  object_ = std::move(object);
  auto task = std::make_shared<KzTask>(platform::process::Launch{.path = path,
                                                                 .arguments = arguments,
                                                                 .environment = environment,
                                                                 .output = platform::process::Stream::pipe,
                                                                 .error = platform::process::Stream::nullDevice});
  setTheTask(task);
  // The reader is given its child: a later run may replace the current one before it starts.
  reader_ = std::jthread([this, task](std::stop_token run) { readAsync(std::move(run), task); });
}

void KzTaskEx::launchAsyncTask() { readAsync({}, theTask()); }

void KzTaskEx::readAsync(std::stop_token run, const std::shared_ptr<KzTask>& task) {
  try {
    if (!task) {
      KzLog::appendLogAndPrint("Unable to launch async task - no task set");
      return;
    }
    if (!platform::files::isExecutable(task->launchPath())) {
      KzLog::appendLog("Unable to launch async task - task does not exist or is not executable");
      return;
    }
    if (run.stop_requested()) {
      return;
    }
    task->launch();
    PieceSink pieces([&](const KzData& bytes) { deliver(bytes, run); });
    const platform::process::ReadEnd end = task->process().readToEnd(&pieces, nullptr, run);
    task->process().closeOutput();
    if (end == platform::process::ReadEnd::stopped) {
      // Ended by terminateTask, which has cleared the rest; it may have come just
      // before the launch, when there was no child yet to terminate.
      task->terminate();
      return;
    }
    deliver(KzData(), run);
  } catch (const std::exception& exception) {
    KzException::logException(exception, "-[KzTaskEx launchAsyncTask]");
  }
}

void KzTaskEx::asyncTaskReturnData(const KzAsyncTaskDataNotification& notification) {
  deliver(notification.data.value_or(KzData()), {});
}

// Called by the reader with its run's stop token, which terminateTask and a following
// run request: from then on this run makes no call and ends nothing.
void KzTaskEx::deliver(const KzData& bytes, const std::stop_token& run) {
  std::shared_ptr<KzTaskExDelegate> delegate;
  KzTaskExSelector selector;
  KzTaskContext object;
  {
    std::lock_guard lock(asyncMutex_);
    if (run.stop_requested()) {
      return;
    }
    delegate = delegate_;
    selector = selector_;
    object = object_;
  }
  if (delegate && selector) {
    selector.perform(*delegate, bytes, *this, object);
  }
  if (bytes.empty()) {
    std::lock_guard lock(asyncMutex_);
    if (!run.stop_requested()) {
      terminateLocked();
    }
  }
}

void KzTaskEx::terminateAsyncTask() {
  std::lock_guard lock(asyncMutex_);
  terminateLocked();
}

void KzTaskEx::terminateLocked() {
  // The reader closes its own end of the pipe once woken.
  reader_.request_stop();
  delegate_.reset();
  selector_ = KzTaskExSelector();
  object_.reset();
  const std::shared_ptr<KzTask> task = theTask();
  if (task && task->isRunning()) {
    task->terminate();
  }
  setTheTask(nullptr);
}
