# Platform services for the support area: the console user (logind) and the
# running system's description.
target_sources(platform PRIVATE
  ConsoleUser.cpp
  SystemDescription.cpp
)
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
target_link_libraries(platform PRIVATE PkgConfig::SYSTEMD)
