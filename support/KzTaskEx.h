#pragma once

#include "platform/Text.h"
#include "support/KzData.h"
#include "support/KzTask.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

class KzTaskEx;

using KzTaskArguments = std::vector<std::string>;
using KzTaskEnvironment = std::map<std::string, std::string>;
// The caller's context value of an asynchronous run, handed back with every call; may be none.
using KzTaskContext = std::shared_ptr<void>;

// Base of the receivers of asynchronous output.
class KzTaskExDelegate {
public:
  virtual ~KzTaskExDelegate() = default;
};

// Names the operation of a delegate class that receives asynchronous output, with the
// bytes, the runner and the context value. A delegate provides it when it is of that class.
class KzTaskExSelector {
public:
  KzTaskExSelector() = default;

  template <class Receiver>
  KzTaskExSelector(void (Receiver::*operation)(const KzData&, KzTaskEx&, const KzTaskContext&)) {
    static_assert(std::is_base_of_v<KzTaskExDelegate, Receiver>);
    if (operation) {
      perform_ = [operation](KzTaskExDelegate& delegate, const KzData& data, KzTaskEx& runner,
                             const KzTaskContext& object) {
        auto* receiver = dynamic_cast<Receiver*>(&delegate);
        if (receiver) {
          (receiver->*operation)(data, runner, object);
        }
        return receiver != nullptr;
      };
    }
  }

  explicit operator bool() const { return static_cast<bool>(perform_); }

  // Calls the operation when `delegate` provides it; false when it does not.
  bool perform(KzTaskExDelegate& delegate, const KzData& data, KzTaskEx& runner, const KzTaskContext& object) const {
    return perform_ && perform_(delegate, data, runner, object);
  }

private:
  std::function<bool(KzTaskExDelegate&, const KzData&, KzTaskEx&, const KzTaskContext&)> perform_;
};

// One piece of asynchronous output as asyncTaskReturnData takes it.
struct KzAsyncTaskDataNotification {
  static constexpr std::string_view name = "KzAsyncTaskDataNotification";
  // The bytes read (the entry under the file-handle data key); none counts as empty.
  std::optional<KzData> data;
};

// Runs other programs as child processes: synchronously (class-level), with a time-out
// (class-level or on a runner object) and asynchronously on a runner object. Refusals
// and failures go to the diagnostic log and give neutral results.
//
// A task slot (`task`) receives the handle of the child a run makes, before it starts.
// A timed run takes its time-out as seconds in a double class-level and as a duration
// on a runner object.
//
// Public surface of the support library: the maker's other programs call all of it, so
// some of it has no caller in this module.
class KzTaskEx {
public:
  // Text encodings keep the platform's codes; platform::text::encoding names the others.
  static constexpr uint64_t asciiEncoding = platform::text::encoding::ascii;
  static constexpr uint64_t utf8Encoding = platform::text::encoding::utf8;

  // Output and error to the null device; waits for the exit. True once the child has
  // run, whatever its exit status.
  static bool runTask(const std::string& path, const KzTaskArguments& arguments = {},
                      std::shared_ptr<KzTask>* task = nullptr);
  // Starts the child and returns; it runs on by itself. Throws when it cannot start.
  static void runTaskAndReturn(const std::string& path, const KzTaskArguments& arguments = {});
  // The exit status, or the number of the signal that ended the child; -1 when refused.
  // Throws when the child cannot start.
  static int64_t terminationCodeFromTask(const std::string& path, const KzTaskArguments& arguments = {},
                                         std::shared_ptr<KzTask>* task = nullptr);
  // Reads the child's standard output (unless `logOutput` is false, which leaves it
  // the caller's) and error to their end; its standard input is an empty pipe. Gives
  // the output bytes, else the error bytes, else empty bytes; none when refused or failed.
  static std::optional<KzData> dataFromTask(const std::string& path, const KzTaskArguments& arguments = {},
                                            std::shared_ptr<KzTask>* task = nullptr,
                                            const std::optional<KzTaskEnvironment>& environment = std::nullopt,
                                            bool logOutput = true);
  // dataFromTask decoded: the empty string when it gives none, no string when the
  // bytes are not valid in `encoding` (ASCII: any byte above 127) or the code is unknown.
  static std::optional<std::string> stringFromTask(const std::string& path, const KzTaskArguments& arguments = {},
                                                   uint64_t encoding = asciiEncoding,
                                                   std::shared_ptr<KzTask>* task = nullptr);

  // Timed, class-level: each makes a runner and calls its timed form.
  static void runTask(const std::string& path, const KzTaskArguments& arguments, double timeout);
  static std::optional<KzData> dataFromTask(const std::string& path, const KzTaskArguments& arguments,
                                            double timeout);
  static int64_t terminationCodeFromTask(const std::string& path, const KzTaskArguments& arguments,
                                         double timeout);
  static std::optional<std::string> stringFromTask(const std::string& path, const KzTaskArguments& arguments,
                                                   double timeout);
  static std::optional<std::string> stringFromTask(const std::string& path, const KzTaskArguments& arguments,
                                                   uint64_t encoding, double timeout);

  KzTaskEx() = default;
  // Ends an asynchronous run still going and joins its thread. Never destroy a runner
  // from inside its own delegate call.
  ~KzTaskEx();
  KzTaskEx(const KzTaskEx&) = delete;
  KzTaskEx& operator=(const KzTaskEx&) = delete;

  // Timed, on this runner: a watcher of the run's own, counting from the child's start,
  // terminates a child still running when the time is up; the run then returns as usual.
  // dataFromTask then gives what the pipes hold, even while a child of the child keeps
  // them open.
  void runTask(const std::string& path, const KzTaskArguments& arguments, std::chrono::duration<double> timeout);
  std::optional<KzData> dataFromTask(const std::string& path, const KzTaskArguments& arguments,
                                     std::chrono::duration<double> timeout);
  int64_t terminationCodeFromTask(const std::string& path, const KzTaskArguments& arguments,
                                  std::chrono::duration<double> timeout);

  // The watcher's body: waits `seconds` (fractions count; none when 0 or less, no
  // end when not a number or beyond any count), then runs the check unless cancelled.
  void setupTimeout(std::stop_token cancel, double seconds);
  // The check: a current child still running is logged and terminated, and killed when
  // it is still there a grace period (platform::process::Process::defaultGrace) later.
  void timeout();

  // The current child, or none.
  std::shared_ptr<KzTask> theTask() const;
  void setTheTask(std::shared_ptr<KzTask> task);

  // Starts `path` on a thread of this runner's own and hands each piece of its standard
  // output to `selector` of `delegate` as it arrives, on that thread, then one call with
  // empty bytes; the runner is idle afterwards. A run still going is ended first.
  void asyncDataFromTask(const std::string& path, const KzTaskArguments& arguments,
                         std::shared_ptr<KzTaskExDelegate> delegate, KzTaskExSelector selector, KzTaskContext object,
                         const std::optional<KzTaskEnvironment>& environment = std::nullopt);
  // The body of the run's thread.
  void launchAsyncTask();
  // Hands one piece to the delegate, or ends the run when the piece is empty.
  void asyncTaskReturnData(const KzAsyncTaskDataNotification& notification);
  // Stops the run, from any thread: no delegate call begins afterwards.
  void terminateAsyncTask();
  void terminateTask() { terminateAsyncTask(); }

private:
  void readAsync(std::stop_token run, const std::shared_ptr<KzTask>& task);
  void deliver(const KzData& bytes, const std::stop_token& run);
  void terminateLocked();

  mutable std::mutex taskMutex_;
  std::shared_ptr<KzTask> theTask_;

  std::mutex asyncMutex_;
  std::shared_ptr<KzTaskExDelegate> delegate_;
  KzTaskExSelector selector_;
  KzTaskContext object_;
  std::jthread reader_;
  // Readers replaced from their own delegate call, joined later from another thread.
  std::vector<std::jthread> retiredReaders_;
};
