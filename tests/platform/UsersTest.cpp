#include "platform/Users.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

namespace skrivotest {
namespace {

constexpr uid_t testUid = 4242;

// In a mount namespace of the death test's child, a password database of one entry whose
// home folder is `homeLength` characters long; exits 0 when every lookup finds it whole.
[[noreturn]] void lookUpLongEntry(std::size_t homeLength) {
  const std::string home = "/" + std::string(homeLength - 1, 'h');
  char file[] = "/tmp/passwd-XXXXXX";
  const int fd = mkstemp(file);
  std::ofstream(file) << "longentry:x:" << testUid << ":" << testUid << "::" << home << ":/bin/sh\n";
  close(fd);
  const bool isolated = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                        mount(file, "/etc/passwd", nullptr, MS_BIND, nullptr) == 0;
  unlink(file);
  if (!isolated) {
    std::fputs("no private password database\n", stderr);
    std::_Exit(2);
  }
  const bool found = platform::users::homeOf(testUid) == home && platform::users::homeOf("longentry") == home &&
                     platform::users::nameOf(testUid) == "longentry";
  std::_Exit(found ? 0 : 1);
}

class UsersLongEntry : public ::testing::TestWithParam<std::size_t> {};

// The lookup buffer the system suggests holds about a kilobyte; longer entries are real
// (directory services, long home paths).
TEST_P(UsersLongEntry, IsFoundWhateverItsLength) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "a private password database needs the superuser";
  }
  EXPECT_EXIT(lookUpLongEntry(GetParam()), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(, UsersLongEntry, ::testing::Values(100, 1100, 20000));

} // namespace
} // namespace skrivotest
