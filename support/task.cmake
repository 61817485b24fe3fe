# The process runners (synchronous, timed and asynchronous) and the updater launcher.
target_sources(support PRIVATE
  ChildReaper.posix.cpp
  KzData.cpp
  KzTask.posix.cpp
  KzTaskEx.cpp
  KzSoftwareUpdate.cpp
  KzSoftwareUpdate.preferences.cpp
)
