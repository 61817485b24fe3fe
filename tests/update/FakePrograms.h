#pragma once

#include "Fixtures.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <unistd.h>
#include <vector>

// A folder of its own on PATH holding the fake program under the names given, plus
// the file where the fake records its arguments.
class FakePrograms {
public:
  explicit FakePrograms(std::initializer_list<const char*> names)
      : folder_(std::filesystem::temp_directory_path() / ("skrivo-update-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(folder_);
    for (const char* name : names) {
      std::filesystem::create_symlink(fixturePath("fake-program"), folder_ / name);
    }
    setenv("PATH", folder_.c_str(), 1);
    setenv("FAKE_PROGRAM_RECORD", record().c_str(), 1);
  }
  ~FakePrograms() {
    unsetenv("FAKE_PROGRAM_HOLD");
    std::filesystem::remove_all(folder_);
  }

  // From now on the fake never answers; its process id goes to heldFile().
  void neverAnswer() const { setenv("FAKE_PROGRAM_HOLD", heldFile().c_str(), 1); }
  std::filesystem::path heldFile() const { return folder_ / "held"; }
  // The process id of the fake that is holding; 0 until one has started.
  pid_t heldProcess() const {
    std::ifstream in(heldFile());
    pid_t pid = 0;
    in >> pid;
    return pid;
  }

  std::filesystem::path record() const { return folder_ / "arguments"; }
  std::vector<std::string> recordedArguments() const {
    std::ifstream in(record());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      lines.push_back(line);
    }
    return lines;
  }

private:
  std::filesystem::path folder_;
};
