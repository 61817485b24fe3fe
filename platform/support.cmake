# Platform services for the support area: users (the password database and logind's
# console user), files and private folders, random bytes, the running system's
# description, background threads and memory for large outputs.
target_sources(platform PRIVATE
  Users.cpp
  Files.cpp
  Random.cpp
  Threads.cpp
  Memory.cpp
  System.cpp
)
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
target_link_libraries(platform PRIVATE PkgConfig::SYSTEMD)
