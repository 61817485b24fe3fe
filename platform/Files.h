#pragma once
// Files and folders beyond what std::filesystem gives: private folders that nobody else
// can have planted, atomic creation, and appending to a file. Any thread.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::files {

// Whether `path` is a folder only this user can reach: made (mode 0700) when absent; one
// already there only when it is a real folder, not a link, owned by this user and that
// nobody else could write, and then made 0700. Anything else there is left alone.
bool claimPrivateFolder(const std::string& path);

// A new folder of mode 0700 named `prefix` and six random characters; none on failure.
std::optional<std::string> makePrivateFolder(const std::string& prefix);

// An empty file at `path`, made beside it and renamed into place so that no one sees a
// half-made file. The error's description on failure.
std::optional<std::string> createEmptyFileAtomically(const std::string& path);

// The bytes of the regular file at `path`; none when it cannot be read, holds more than
// `limit` bytes or is not a regular file: a pipe or a device there would hold the reader
// up for as long as whoever planted it likes.
std::optional<std::string> readRegularFile(const std::string& path, std::size_t limit);

// Whether this process, with its effective user and groups, may execute `path`.
bool isExecutable(const std::string& path);

// isExecutable, and a regular file there: a folder (such as an application bundle) is
// never an executable, whatever its mode.
bool isExecutableFile(const std::string& path);

// A file opened for appending, closed with its owner.
class AppendFile {
public:
  // Not open when the file is not there or cannot be opened for writing.
  explicit AppendFile(const std::string& path);
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  bool isOpen() const { return fd_ >= 0; }
  // All of `bytes`, or std::system_error.
  void write(std::string_view bytes);

private:
  int fd_;
};

} // namespace platform::files
