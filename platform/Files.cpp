#include "platform/Files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace platform::files {

bool claimPrivateFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return false;
  }
  // O_NOFOLLOW: a link planted under the name is refused, not followed.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  struct stat status {};
  // A folder that others could write may hold anything they put there.
  const bool own = fstat(fd, &status) == 0 && status.st_uid == geteuid() &&
                   (status.st_mode & (S_IWGRP | S_IWOTH)) == 0 && fchmod(fd, 0700) == 0;
  ::close(fd);
  return own;
}

std::optional<std::string> makePrivateFolder(const std::string& prefix) {
  std::string path = prefix + "XXXXXX";
  if (!mkdtemp(path.data())) {
    return std::nullopt;
  }
  return path;
}

std::optional<std::string> createEmptyFileAtomically(const std::string& path) {
  std::string temporary = path + ".XXXXXX";
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    return std::strerror(errno);
  }
  ::close(fd);
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return std::strerror(error);
  }
  return std::nullopt;
}

std::optional<std::string> readRegularFile(const std::string& path, std::size_t limit) {
  // Without O_NONBLOCK the open of a pipe waits for a writer, before fstat could tell.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    return std::nullopt;
  }
  struct stat status {};
  std::optional<std::string> bytes;
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && static_cast<std::size_t>(status.st_size) <= limit) {
    bytes.emplace();
    char chunk[64 * 1024];
    for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) != 0;) {
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got < 0 || bytes->size() + static_cast<std::size_t>(got) > limit) {
        bytes.reset();
        break;
      }
      bytes->append(chunk, static_cast<std::size_t>(got));
    }
  }
  ::close(fd);
  return bytes;
}

bool isExecutable(const std::string& path) {
  return !path.empty() && faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

bool isExecutableFile(const std::string& path) {
  struct stat status {};
  return isExecutable(path) && stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

AppendFile::AppendFile(const std::string& path)
    : fd_(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY)) {}

AppendFile::~AppendFile() {
  if (isOpen()) {
    ::close(fd_);
  }
}

void AppendFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      throw std::system_error(written < 0 ? errno : EIO, std::generic_category());
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

} // namespace platform::files
