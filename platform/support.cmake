# Platform services for the support area: users (the password database and logind's
# console user), files and private folders, random bytes, the running system's
# description and background threads.
target_sources(platform PRIVATE
  Users.cpp
  Files.cpp
  RandomBytes.cpp
  Threads.cpp
  SystemDescription.cpp
)
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
target_link_libraries(platform PRIVATE PkgConfig::SYSTEMD)
