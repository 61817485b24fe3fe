# Local paths, the diagnostic log and exception reports. Creates the support library;
# task.cmake adds the process runners and the updater launcher to it.
find_package(fmt REQUIRED)

add_library(support STATIC
  KzLocalPaths.cpp
  KzWriteQueue.cpp
  KzLog.cpp
  KzException.cpp
)
skrivo_export_headers(support)
target_link_libraries(support PUBLIC platform fmt::fmt Threads::Threads)
