/*
 * Gives a test a throwaway home folder and whole-file helpers to fill and inspect it. Constructing
 * a TempHome makes the folders and then points the process environment at them, so code that looks
 * up its paths must run afterwards. The folder lasts as long as the object.
 */
#pragma once

#include "support/KzLocalPaths.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <string>
#include <unistd.h>

// A home folder of its own for one test, with HOME, TMPDIR and the XDG variables pointing
// into it, and the test run as an ordinary user (uid 1000) unless the test says otherwise.
class TempHome {
public:
  TempHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kzhome-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    home_ = root_ / "home";
    std::filesystem::create_directories(home_);
    std::filesystem::create_directories(root_ / "tmp");
    setenv("HOME", home_.c_str(), 1);
    setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    setenv("XDG_DATA_HOME", (home_ / ".local/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home_ / ".cache").c_str(), 1);
    // Values inherited from the session could name real folders outside the temporary home.
    for (const char* name : {"XDG_DOCUMENTS_DIR", "XDG_DESKTOP_DIR", "XDG_VIDEOS_DIR"}) {
      unsetenv(name);
    }
  }
  ~TempHome() {
    // With an error code, remove_all reports a failed removal without throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  // A copy would delete the folder while the other object still used it.
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& home() const { return home_; }

  // The constructor does not install these sources; TaskFixture passes them to its ScopedSources
  // member.
  static KzLocalPaths::Sources ordinaryUser() {
    return {[] { return uid_t{1000}; }, [] { return std::optional<std::string>(); }, nullptr};
  }

private:
  std::filesystem::path root_;
  std::filesystem::path home_;
};

// A file that cannot be opened reads as an empty string, just like an empty file.
inline std::string readWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces existing content; the temporary stream closes before the function returns.
inline void writeWhole(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}
