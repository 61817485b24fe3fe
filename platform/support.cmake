# Platform services for the support area: the console user (logind), the running
# system's description and the bundle that holds a piece of code.
target_sources(platform PRIVATE
  ConsoleUser.cpp
  SystemDescription.cpp
  CodeBundle.cpp
)
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
target_link_libraries(platform PRIVATE PkgConfig::SYSTEMD)
