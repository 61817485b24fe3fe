#pragma once

#include "support/KzLocalPaths.h"
#include "support/KzLog.h"

#include "TempHome.h"

#include <chrono>
#include <dirent.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <thread>

// A temporary home with its own diagnostic log, and small /bin/sh children written there.
class TaskFixture : public ::testing::Test {
protected:
  TaskFixture() { KzLog::createNewLog("TaskTests"); }

  // An executable /bin/sh script of `body` in the temporary folder.
  std::string script(const std::string& name, const std::string& body) {
    const std::filesystem::path path = home_.root() / name;
    writeWhole(path, "#!/bin/sh\n" + body + "\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
    return path.string();
  }

  // Everything written to the diagnostic log so far.
  static std::string logText() {
    KzLog::finishWriting();
    const std::vector<std::string> logs = KzLog::availableLogs();
    return logs.empty() ? std::string() : readWhole(logs.front());
  }

  static std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
      ++count;
    }
    return count;
  }

  // What `run` prints on standard output (its children's included).
  static std::string printedBy(const std::function<void()>& run) {
    ::testing::internal::CaptureStdout();
    run();
    return ::testing::internal::GetCapturedStdout();
  }

  // Polls `condition` for up to 20 s, so that a fault shows as a failure, not a hang.
  static bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  static std::size_t entriesIn(const char* folder) {
    std::size_t count = 0;
    if (DIR* directory = opendir(folder)) {
      while (readdir(directory)) {
        ++count;
      }
      closedir(directory);
    }
    return count;
  }

  static std::size_t openDescriptors() { return entriesIn("/proc/self/fd"); }
  static std::size_t threads() { return entriesIn("/proc/self/task"); }

  // True once this process has no child at all, running or ended.
  static bool hasNoChild() {
    siginfo_t info{};
    return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD;
  }

  TempHome home_;
  KzLocalPaths::ScopedSources user_{TempHome::ordinaryUser()};
};
